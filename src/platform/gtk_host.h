// The product window: GTK 3 + WebKitGTK showing the embedded front end from quelvora://app/.
// Page calls arrive through the script message handler "quelvora"; the four framework calls are
// answered here, every other name goes to the CommandHandler; replies and events leave through
// the Outbox and reach the page as one JSON text argument of window.__quelvoraReceive.
// The window is the desktop entry app.quelvora.Quelvora's: its program name and WM_CLASS, and its icon
// from the icon theme (the embedded product icon when the theme has none).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/host.h"
#include "platform/outbox.h"

namespace quelvora::platform {

struct GtkHostOptions {
  std::string version;             // the answer of "plugin:app|version"
  std::filesystem::path data_dir;  // web storage (localStorage) lives in data_dir/"webview" (0700)
  // Test seam: once the page has loaded, this async function body runs in the page; its result
  // (as JSON, or the error text) goes to on_probe_result, then the window closes when asked to.
  std::string probe_script;
  std::function<void(bool ok, const std::string& result)> on_probe_result;
  bool close_after_probe = false;
  bool console_to_stdout = false;  // the page's console lines on standard output (diagnostics)
};

inline constexpr int kGtkHostClosed = 0;     // the window was closed
inline constexpr int kGtkHostNoDisplay = 1;  // GTK could not start (no display)
inline constexpr int kGtkHostFailed = 2;     // the data folder could not be created

// Runs the window on the calling thread, which must be the process's main thread, until the
// window closes. `handler` is called on this thread; `outbox` must outlive the call and is
// drained on the GLib main loop while the window is open (messages pushed later stay queued).
int run_gtk_host(const GtkHostOptions& options, CommandHandler handler, Outbox& outbox);

// From now on SIGTERM, SIGINT and SIGHUP close the window as the user would (run_gtk_host then
// returns kGtkHostClosed); one that arrives before the window runs closes it as soon as it does.
// Call on the main thread before run_gtk_host.
void close_window_on_stop_signals();

}  // namespace quelvora::platform
