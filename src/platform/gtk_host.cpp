#include "platform/gtk_host.h"

#include <glib-unix.h>
#include <signal.h>

#include <array>
#include <cstdio>
#include <deque>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>

#include "platform/assets.h"
#include "platform/glib_ptr.h"
#include "platform/gtk_web.h"
#include "platform/host_bridge.h"
#include "platform/paths.h"

namespace quelvora::platform {

namespace {

using nlohmann::json;

// A page call that came before the back end was ready, with its tagged reply id.
struct WaitingCall {
  std::uint64_t reply_id = 0;
  std::string cmd;
  std::string args_text;
};

// The back end's start on a thread of its own. `result` is written by that thread before it
// posts to the main loop, and read on the main thread only after that post or the join.
struct BackendStart {
  std::thread thread;
  std::optional<GtkBackend> result;
};

// The window's picker is the native one, over the window while it is open.
class WindowFrameworkCalls final : public FrameworkCalls {
 public:
  WindowFrameworkCalls(std::string version, GtkWidget* const& window)
      : FrameworkCalls(std::move(version)), window_(window) {}

 private:
  void open_dialog_impl(const DialogOptions& options, Responder responder) override {
    gtk::open_picker(GTK_WINDOW(window_), options, std::move(responder));
  }
  GtkWidget* const& window_;
};

struct Host {
  explicit Host(const GtkHostOptions& o) : options(o), framework_calls(o.version, window) {}
  const GtkHostOptions& options;
  GtkApplication* app = nullptr;
  BackendStart start;
  // Set once the back end has started. Until then page calls wait, in their order, and the
  // framework calls are answered through the host's own outbox.
  std::optional<GtkBackend> backend;
  Outbox own_outbox;
  std::deque<WaitingCall> waiting;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WindowFrameworkCalls framework_calls;
  bool opened = false;
  std::size_t probe_step = 0;  // the next probe script to run
  // Bumped at every page load: commands of an earlier page may still answer, and their call ids
  // would collide with the new page's.
  std::uint64_t page_generation = 0;
};

// Outbox reply ids carry the page generation above the page's own call id.
constexpr int kCallIdBits = 40;
constexpr std::uint64_t kMaxCallId = (std::uint64_t{1} << kCallIdBits) - 1;
// The generation keeps only the 24 bits left above the call id in 64: it wraps after 2^24 page
// loads, and a reply from exactly that many loads earlier is the only one not told apart.
constexpr std::uint64_t kGenerationMask = (std::uint64_t{1} << (64 - kCallIdBits)) - 1;

// Wakers may fire from any thread after the window is gone; they reach the host only through
// this link, which the main thread clears before the host dies.
using HostLink = std::shared_ptr<Host*>;

void delivered(GObject* view, GAsyncResult* result, gpointer) {
  GError* raw = nullptr;
  GObjectPtr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw));
  GErrorPtr error(raw);
  if (error) std::fprintf(stderr, "[WINDOW] could not deliver to the page: %s\n", error->message);
}

std::string batch_text(std::deque<OutboxMessage>& messages, std::uint64_t generation) {
  json batch = json::array();
  for (auto& m : messages) {
    if (m.kind == OutboxMessage::Kind::kEvent) {
      batch.push_back(
          {{"kind", "event"}, {"event", std::move(m.event)}, {"data", std::move(m.data)}});
    } else if ((m.call_id >> kCallIdBits) == (generation & kGenerationMask)) {
      batch.push_back({{"kind", "reply"},
                       {"id", m.call_id & kMaxCallId},
                       {"ok", m.ok},
                       {"data", std::move(m.data)}});
    }
  }
  return compact_json(batch);
}

Outbox& reply_outbox(Host& host) { return host.backend ? *host.backend->outbox : host.own_outbox; }

Responder responder_for(Outbox& box, std::uint64_t reply_id) {
  return Responder([box = &box, reply_id](bool ok, std::string data) {
    box->push_reply(reply_id, ok, std::move(data));
  });
}

// The data travels as an argument, never as script text.
void drain(Host& host) {
  auto messages = host.own_outbox.take_all();
  if (host.backend) {
    auto more = host.backend->outbox->take_all();
    messages.insert(messages.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
  }
  if (messages.empty() || !host.view) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "batch",
                        g_variant_new_string(batch_text(messages, host.page_generation).c_str()));
  webkit_web_view_call_async_javascript_function(
      host.view, "if (window.__quelvoraReceive) window.__quelvoraReceive(batch);", -1,
      g_variant_builder_end(&args), nullptr, gtk::kStartUri, nullptr, delivered, nullptr);
}

void install_waker(Outbox& outbox, const HostLink& link) {
  outbox.set_waker([link] {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          Host* host = *static_cast<HostLink*>(data)->get();
          if (host) drain(*host);
          return G_SOURCE_REMOVE;
        },
        new HostLink(link), [](gpointer data) { delete static_cast<HostLink*>(data); });
  });
}

void handle_message(Host& host, const std::string& text) {
  auto message = parse_request_json(text);
  if (!message || !message->is_object()) {
    std::fprintf(stderr, "[WINDOW] dropped a page message that is not a request\n");
    return;
  }
  auto id = message->find("id");
  if (id == message->end() || !id->is_number_unsigned() || id->get<std::uint64_t>() > kMaxCallId) {
    std::fprintf(stderr, "[WINDOW] dropped a page message without a call id\n");
    return;
  }
  const std::uint64_t tagged =
      ((host.page_generation & kGenerationMask) << kCallIdBits) | id->get<std::uint64_t>();
  auto call = parse_page_call(text);
  if (!call) return responder_for(reply_outbox(host), tagged).fail(call.error().message);
  if (FrameworkCalls::handles(call->cmd)) {
    return host.framework_calls.answer(*call, responder_for(reply_outbox(host), tagged));
  }
  if (!host.backend) {
    host.waiting.push_back({tagged, std::move(call->cmd), std::move(call->args_text)});
    return;
  }
  // The reply shares the back end's queue, so an event the command sends reaches the page first.
  host.backend->handler(call->cmd, call->args_text, responder_for(*host.backend->outbox, tagged));
}

void message_received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  try {
    GCharsPtr text(jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0));
    std::string json_text = text ? text.get() : "";
    handle_message(host, json_text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[WINDOW] a page message failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[WINDOW] a page message failed\n");
  }
}

void probe_finished(GObject* view, GAsyncResult* result, gpointer data);

// The zoom steps of Ctrl+plus and Ctrl+minus; 1 is the page's own size.
constexpr std::array kZoomSteps = {0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                   1.25, 1.5,  1.75, 2.0, 2.5, 3.0};

double next_zoom(double level, int direction) {
  if (direction > 0) {
    for (double step : kZoomSteps) {
      if (step > level + 0.001) return step;
    }
    return kZoomSteps.back();
  }
  for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it) {
    if (*it < level - 0.001) return *it;
  }
  return kZoomSteps.front();
}

// The level is kept in the page's storage beside the theme, so it survives a restart the same way.
void store_zoom(Host& host, double level) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "level", g_variant_new_double(level));
  webkit_web_view_call_async_javascript_function(
      host.view, "try { localStorage.setItem('kel-zoom', String(level)); } catch (e) {}", -1,
      g_variant_builder_end(&args), nullptr, gtk::kStartUri, nullptr, delivered, nullptr);
}

// Ctrl+plus (or Ctrl+=), Ctrl+minus and Ctrl+0, on the main keys or the keypad; any other key goes
// on to the page.
gboolean key_pressed(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (!host.view || (mods & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return FALSE;
  const double level = webkit_web_view_get_zoom_level(host.view);
  double wanted = level;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      wanted = next_zoom(level, 1);
      break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      wanted = next_zoom(level, -1);
      break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      wanted = 1.0;
      break;
    default:
      return FALSE;
  }
  webkit_web_view_set_zoom_level(host.view, wanted);
  store_zoom(host, wanted);
  return TRUE;
}

// Test seam: each key of options.probe_keys ("<Control>plus") reaches the window as a key press
// would, through GTK's own dispatch.
void press_probe_keys(Host& host) {
  for (const auto& accelerator : host.options.probe_keys) {
    guint keyval = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accelerator.c_str(), &keyval, &mods);
    GdkWindow* target = host.window ? gtk_widget_get_window(host.window) : nullptr;
    if (keyval == 0 || !target) continue;
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(target));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = mods;
    event->key.keyval = keyval;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target));
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

void run_probe_step(Host& host) {
  const std::string& script = host.options.probe_scripts[host.probe_step++];
  webkit_web_view_call_async_javascript_function(host.view, script.c_str(), -1, nullptr, nullptr,
                                                 gtk::kStartUri, nullptr, probe_finished, &host);
}

void probe_finished(GObject* view, GAsyncResult* result, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  bool ok = false;
  {
    GError* raw = nullptr;
    GObjectPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw));
    GErrorPtr error(raw);
    ok = !error;
    if (host.options.on_probe_result) {
      if (error) {
        host.options.on_probe_result(false, error->message);
      } else {
        GCharsPtr text(jsc_value_to_json(value.get(), 0));
        host.options.on_probe_result(true, text ? text.get() : "null");
      }
    }
  }
  if (host.probe_step == 1) press_probe_keys(host);
  // A failed step ends the probe: the later ones build on it.
  if (ok && host.view && host.probe_step < host.options.probe_scripts.size()) {
    return run_probe_step(host);
  }
  if (host.options.close_after_probe && host.window) gtk_widget_destroy(host.window);
}

// The zoom level the page stored is applied before any probe runs, so a probe sees it.
void zoom_restored(GObject* view, GAsyncResult* result, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  GError* raw = nullptr;
  GObjectPtr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw));
  GErrorPtr error(raw);
  if (!host.view) return;
  if (!error && value && jsc_value_is_number(value.get())) {
    const double level = jsc_value_to_double(value.get());
    if (level >= kZoomSteps.front() && level <= kZoomSteps.back()) {
      webkit_web_view_set_zoom_level(host.view, level);
    }
  }
  if (host.probe_step > 0 || host.options.probe_scripts.empty()) return;
  run_probe_step(host);
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) ++host.page_generation;
  if (event != WEBKIT_LOAD_FINISHED || !host.view) return;
  webkit_web_view_call_async_javascript_function(
      host.view,
      "try { return Number(localStorage.getItem('kel-zoom')) || 1; } catch (e) { return 1; }", -1,
      nullptr, nullptr, gtk::kStartUri, nullptr, zoom_restored, &host);
}

void web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "[WINDOW] the page's process ended (reason %d); reloading\n",
               static_cast<int>(reason));
  webkit_web_view_load_uri(view, gtk::kStartUri);
}

// Web storage survives restarts only with fixed folders; WebKit's default would be ephemeral-ish
// paths under its own name.
GObjectPtr<WebKitWebContext> make_context(const std::filesystem::path& data_dir) {
  const auto data = data_dir / "webview" / "data";
  const auto cache = data_dir / "webview" / "cache";
  for (const auto& dir : {data, cache}) {
    if (auto made = create_private_dirs(dir); !made) {
      std::fprintf(stderr, "[WINDOW] cannot create %s: %s\n", path_to_text(dir).c_str(),
                   made.error().message.c_str());
      return nullptr;
    }
  }
  // The context keeps its own reference to the manager.
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> context(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, gtk::kScheme);
  webkit_web_context_register_uri_scheme(context.get(), gtk::kScheme, gtk::serve_app_scheme,
                                         nullptr, nullptr);
  return context;
}

WebKitWebView* make_view(Host& host, WebKitWebContext* context) {
  // The view keeps its own reference to the content manager; the view itself is floating until
  // the window takes it.
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  g_signal_connect(content.get(), "script-message-received::quelvora", G_CALLBACK(message_received),
                   &host);
  webkit_user_content_manager_register_script_message_handler(content.get(), "quelvora");
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              host.options.console_to_stdout);
  g_signal_connect(view, "decide-policy", G_CALLBACK(gtk::decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), &host);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(web_process_ended), nullptr);
  return view;
}

// The product icon embedded for the page, for a window started from the build tree.
GObjectPtr<GdkPixbuf> embedded_icon() {
  auto asset = find_asset("quelvora-icon.png");
  if (!asset) return nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  bool loaded = gdk_pixbuf_loader_write(loader.get(), asset->data, asset->size, nullptr);
  loaded = gdk_pixbuf_loader_close(loader.get(), nullptr) && loaded;
  GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);  // the loader's own reference ends with the loader
  return GObjectPtr<GdkPixbuf>(pixbuf);
}

// The installed icon theme gives every size the desktop asks for; the embedded one is the fallback.
void set_window_icon(GtkWindow* window) {
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kApplicationId)) {
    gtk_window_set_icon_name(window, kApplicationId);
  } else if (auto icon = embedded_icon()) {
    gtk_window_set_icon(window, icon.get());
  }
}

GtkWidget* make_window(Host& host, GtkApplication* app) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The application runs while it has a window: closing it ends g_application_run.
  gtk_window_set_application(GTK_WINDOW(window), app);
  gtk_window_set_title(GTK_WINDOW(window), "Quelvora");
  set_window_icon(GTK_WINDOW(window));
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GdkGeometry hints{};
  hints.min_width = 1024;
  hints.min_height = 600;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(host.view));
  g_signal_connect(window, "key-press-event", G_CALLBACK(key_pressed), &host);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& h = *static_cast<Host*>(data);
                     h.window = nullptr;
                     h.view = nullptr;
                   }),
                   &host);
  return window;
}

// The first activation opens the window; each later one comes from another start of the
// application and brings the window forward.
void activated(GApplication* app, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  if (host.window) {
    std::fprintf(stderr, "[WINDOW] another start of Quelvora brought this window forward\n");
    gtk_window_present(GTK_WINDOW(host.window));
    return;
  }
  if (host.opened) return;  // closing: the application is about to end
  host.opened = true;
  host.view = make_view(host, host.context);
  host.window = make_window(host, GTK_APPLICATION(app));
  gtk_widget_show_all(host.window);
  webkit_web_view_load_uri(host.view, gtk::kStartUri);
}

// Holds the application id on the session bus. Without a session bus the application runs on its
// own, unknown to other starts; the library's lock still keeps a second one out.
int register_application(GtkApplication* app) {
  GError* raw = nullptr;
  const bool registered = g_application_register(G_APPLICATION(app), nullptr, &raw);
  GErrorPtr error(raw);
  if (!registered) {
    std::fprintf(stderr, "[WINDOW] cannot register %s on the session bus: %s\n", kApplicationId,
                 error ? error->message : "unknown error");
    return kGtkHostFailed;
  }
  if (!g_application_get_is_remote(G_APPLICATION(app))) return kGtkHostClosed;
  // Sends the activation to the running one; returns once the message has left.
  g_application_run(G_APPLICATION(app), 0, nullptr);
  return kGtkHostHandedOver;
}

// On the main loop once the start has ended: the calls that waited go to the back end in the
// order they came, or, when it did not start, the application ends.
void backend_started(Host& host, const HostLink& link) {
  if (!host.start.result) {
    host.opened = true;  // no window opens any more
    g_application_quit(G_APPLICATION(host.app));
    return;
  }
  host.backend = host.start.result;
  install_waker(*host.backend->outbox, link);
  std::deque<WaitingCall> waiting = std::move(host.waiting);
  host.waiting.clear();
  for (auto& call : waiting) {
    host.backend->handler(call.cmd, call.args_text,
                          responder_for(*host.backend->outbox, call.reply_id));
  }
}

// Only GLib's idle queue is touched off the main thread.
bool start_backend_thread(Host& host, const HostLink& link,
                          const std::function<std::optional<GtkBackend>()>& start_backend) {
  auto run = [&start = host.start, &start_backend, link] {
    try {
      start.result = start_backend();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[WINDOW] the back end's start failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[WINDOW] the back end's start failed\n");
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          const HostLink& l = *static_cast<HostLink*>(data);
          if (Host* h = *l) backend_started(*h, l);
          return G_SOURCE_REMOVE;
        },
        new HostLink(link), [](gpointer data) { delete static_cast<HostLink*>(data); });
  };
  try {
    host.start.thread = std::thread(run);
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "[WINDOW] cannot start the back end's thread: %s\n", e.what());
    return false;
  }
  return true;
}

int run_application(GtkApplication* app, const GtkHostOptions& options,
                    const std::function<std::optional<GtkBackend>()>& start_backend) {
  if (int held = register_application(app); held != kGtkHostClosed) return held;
  Host host(options);
  host.app = app;
  auto link = std::make_shared<Host*>(&host);
  // The window shows while the back end starts; a window closed meanwhile waits for the start.
  if (!start_backend_thread(host, link, start_backend)) return kGtkHostFailed;
  GObjectPtr<WebKitWebContext> context = make_context(options.data_dir);
  if (context) {
    host.context = context.get();
    install_waker(host.own_outbox, link);
    const gulong handler = g_signal_connect(app, "activate", G_CALLBACK(activated), &host);
    g_application_run(G_APPLICATION(app), 0, nullptr);
    g_signal_handler_disconnect(app, handler);
  }
  *link = nullptr;
  host.own_outbox.set_waker(nullptr);
  if (host.backend) host.backend->outbox->set_waker(nullptr);
  if (host.window) gtk_widget_destroy(host.window);
  host.start.thread.join();
  if (!host.start.result) return kGtkHostNoBackend;
  return context ? kGtkHostClosed : kGtkHostFailed;
}

}  // namespace

int run_gtk_host(const GtkHostOptions& options,
                 const std::function<std::optional<GtkBackend>()>& start_backend) {
  // The desktop entry's name: the dock and the window manager match the window to it by the
  // program name (Wayland's app id, WM_CLASS's instance) and the class.
  g_set_prgname(kApplicationId);
  g_set_application_name("Quelvora");
  // Checked first: GtkApplication's own start ends the process when there is no display.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "[WINDOW] cannot start GTK (no display)\n");
    return kGtkHostNoDisplay;
  }
  gdk_set_program_class(kApplicationId);  // after GTK's start, which sets its own
  GObjectPtr<GtkApplication> app(gtk_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS));
  return run_application(app.get(), options, start_backend);
}

void close_window_on_stop_signals() {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        +[](gpointer) -> gboolean {
          // Only g_application_run dispatches this source, and it is then the default one.
          if (GApplication* app = g_application_get_default()) g_application_quit(app);
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }
}

}  // namespace quelvora::platform
