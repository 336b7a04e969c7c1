// The product window: GTK 3 + WebKitGTK showing the embedded front end from quelvora://app/.
// Page calls arrive through the script message handler "quelvora"; the four framework calls are
// answered here, every other name goes to the CommandHandler; replies and events leave through
// the Outbox and reach the page as one JSON text argument of window.__quelvoraReceive.
// The window is the desktop entry app.quelvora.Quelvora's: its program name and WM_CLASS, and its
// icon from the icon theme (the embedded product icon when the theme has none). The application
// is unique on the session bus: a second start brings the first one's window forward. Ctrl+plus,
// Ctrl+minus and Ctrl+0 zoom the page; the level is kept in the page's storage ("kel-zoom").
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/outbox.h"

namespace quelvora::platform {

struct GtkHostOptions {
  std::string version;             // the answer of "plugin:app|version"
  std::filesystem::path data_dir;  // web storage (localStorage) lives in data_dir/"webview" (0700)
  // Test seam: once the page has loaded, these async function bodies run in the page one after
  // the other, each once the one before has answered; each result (as JSON, or the error text,
  // which ends the probe) goes to on_probe_result, then the window closes when asked to.
  std::vector<std::string> probe_scripts;
  std::function<void(bool ok, const std::string& result)> on_probe_result;
  // Test seam: keys pressed on the window ("<Control>plus", as gtk_accelerator_parse reads them)
  // once the first probe has answered, before the next one runs.
  std::vector<std::string> probe_keys;
  bool close_after_probe = false;
  bool console_to_stdout = false;  // the page's console lines on standard output (diagnostics)
};

inline constexpr int kGtkHostClosed = 0;      // the window was closed
inline constexpr int kGtkHostNoDisplay = 1;   // GTK could not start (no display)
inline constexpr int kGtkHostFailed = 2;      // the data folder could not be created, or the bus
                                              // refused the application id
inline constexpr int kGtkHostHandedOver = 3;  // another process holds the id: it was asked to
                                              // bring its window forward, and nothing else ran
inline constexpr int kGtkHostNoBackend = 4;   // the back end did not start (its caller says why)

// What the window talks to. `outbox` must outlive run_gtk_host.
struct GtkBackend {
  CommandHandler handler;
  Outbox* outbox = nullptr;
};

// Runs the window on the calling thread, which must be the process's main thread, until the
// window closes. `start_backend` runs once, only in the process that holds the application id,
// on a thread of its own while the window opens and shows the page; the page's calls wait, in
// their order, until it has returned (the framework calls are answered at once). None closes the
// window and ends the call with kGtkHostNoBackend; a window closed before it has returned waits
// for it. The handler is called on this thread; the outbox is drained on the GLib main loop while
// the window is open (messages pushed later stay queued).
int run_gtk_host(const GtkHostOptions& options,
                 const std::function<std::optional<GtkBackend>()>& start_backend);

// From now on SIGTERM, SIGINT and SIGHUP close the window as the user would (run_gtk_host then
// returns kGtkHostClosed); one that arrives before the window runs closes it as soon as it does.
// Call on the main thread before run_gtk_host.
void close_window_on_stop_signals();

}  // namespace quelvora::platform
