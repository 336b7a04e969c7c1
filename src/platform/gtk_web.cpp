/*
 * Serves the embedded front end to the web view, decides which navigations may proceed, and runs
 * the native file chooser. A page load passes through decide_policy first, and the requests it
 * causes on the app scheme are then answered by serve_app_scheme. Both parse the address with GUri
 * and use the same is_app_uri test, so they agree on what belongs to the app. The picker and the
 * desktop launch finish later, in callbacks on the main loop, so whatever they need must outlive
 * the call that started them.
 */
#include "platform/gtk_web.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/assets.h"
#include "platform/glib_ptr.h"
#include "platform/paths.h"

namespace quelvora::platform::gtk {

namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// Null or malformed text gives an empty pointer and the parse error is dropped, so callers must
// test the result before passing it on.
UriPtr parse_uri(const char* text) {
  return UriPtr(text ? g_uri_parse(text, G_URI_FLAGS_NONE, nullptr) : nullptr);
}

bool is_app_uri(GUri* uri) {
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  return scheme && host && g_ascii_strcasecmp(scheme, kScheme) == 0 && g_strcmp0(host, "app") == 0;
}

bool is_desktop_link(GUri* uri) {
  const char* scheme = g_uri_get_scheme(uri);
  if (!scheme) return false;
  for (const char* allowed : {"http", "https", "mailto", "tel"}) {
    if (g_ascii_strcasecmp(scheme, allowed) == 0) return true;
  }
  return false;
}

void launched(GObject*, GAsyncResult* result, gpointer) {
  GError* raw = nullptr;
  const bool started = g_app_info_launch_default_for_uri_finish(result, &raw);
  GErrorPtr error(raw);
  if (!started) std::fprintf(stderr, "[WINDOW] could not open a link: %s\n", error->message);
}

void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, text));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// A list of GFile references, as the file chooser gives it.
struct FileListFree {
  void operator()(GSList* files) const { g_slist_free_full(files, g_object_unref); }
};

// Carries what the answer needs from open_picker to picker_answered, since the options reference
// may be gone by the time the user responds.
struct PickerState {
  Responder responder;
  bool multiple;
};

void picker_answered(GtkNativeDialog* dialog, gint response, gpointer data) {
  // The reference open_picker kept; dropping it frees `state` too, so it is declared first.
  GObjectPtr<GtkNativeDialog> kept(dialog);
  auto* state = static_cast<PickerState*>(data);
  // Stays empty unless the user accepts, which keeps a cancelled dialog distinct from an accepted
  // one.
  std::optional<std::vector<std::string>> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    paths.emplace();
    std::unique_ptr<GSList, FileListFree> files(
        gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog)));
    for (GSList* it = files.get(); it; it = it->next) {
      GCharsPtr path(g_file_get_path(G_FILE(it->data)));
      // A chosen file without a local path yields null here and is left out of the answer.
      if (path) paths->push_back(path_to_text(path.get()));
    }
  }
  state->responder.ok(dialog_answer_json(paths, state->multiple));
}

}  // namespace

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  UriPtr uri = parse_uri(webkit_uri_scheme_request_get_uri(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!uri || !is_app_uri(uri.get()) || (method && g_strcmp0(method, "GET") != 0)) {
    return fail_request(request, G_IO_ERROR_PERMISSION_DENIED, "refused");
  }
  auto asset = find_asset(webkit_uri_scheme_request_get_path(request));
  if (!asset) return fail_request(request, G_IO_ERROR_NOT_FOUND, "not found");

  // The stream reads the asset's bytes in place, with no copy and no free function, so they must
  // stay valid until WebKit has read them.
  GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->size)));
  // Cuts the parameters off: "text/html; charset=utf-8" becomes "text/html". Without a semicolon,
  // find returns npos and substr keeps the whole string. The Content-Type header below carries the
  // full value.
  std::string mime(asset->mime.substr(0, asset->mime.find(';')));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(asset->mime).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves response decisions to WebKit's default handling; the cast below is valid only for
  // the navigation and new-window types.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  UriPtr uri = parse_uri(text);
  // An app address that asks for a new window fails this test and ends in the ignore below, so no
  // second view opens.
  if (uri && is_app_uri(uri.get()) && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Only links the user clicked leave for the desktop; a script cannot send the user anywhere.
  if (uri && is_desktop_link(uri.get()) && webkit_navigation_action_is_user_gesture(action)) {
    g_app_info_launch_default_for_uri_async(text, nullptr, nullptr, launched, nullptr);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void open_picker(GtkWindow* parent, const DialogOptions& options, Responder responder) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = options.title;
  if (title.empty()) title = options.directory ? "Select Folder" : "Open File";
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
  if (!options.default_path.empty()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), options.default_path.c_str());
  }
  // The dialog owns the state through its object data, so the state is freed with the dialog's
  // last reference, which picker_answered drops.
  auto* state = new PickerState{std::move(responder), options.multiple};
  g_object_set_data_full(G_OBJECT(dialog), "quelvora-picker", state,
                         [](gpointer p) { delete static_cast<PickerState*>(p); });
  g_signal_connect(dialog, "response", G_CALLBACK(picker_answered), state);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace quelvora::platform::gtk
