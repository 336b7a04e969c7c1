// quelvora: the desktop application. Builds the application context on its own 8 MiB thread,
// then, unless another start already runs and is brought forward, shows the window while setup
// runs beside it, until the window closes.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/backend.h"
#include "common/log_line.h"
#include "platform/assets.h"
#include "platform/gtk_host.h"
#include "platform/gtk_opener.h"
#include "platform/hardening.h"
#include "platform/heap.h"
#include "platform/paths.h"

namespace {

using namespace quelvora;

constexpr std::size_t kContextStackBytes = 8u * 1024 * 1024;
constexpr int kContextFailedExit = 101;

void line(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

// The compiled application context: the window's configuration and the embedded front end.
struct ContextJob {
  std::optional<platform::GtkHostOptions> options;
  std::string error;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    if (!platform::find_asset("index.html")) {
      job->error = "the embedded front end has no index.html";
      return nullptr;
    }
    platform::GtkHostOptions options;
    options.version = app::kAppVersion;
    auto data = platform::app_data_dir();
    options.data_dir = data ? *data : std::filesystem::path(".");
    job->options = std::move(options);
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

// Runs build_context on a named thread with an 8 MiB stack and waits for it; false when the
// thread could not be created.
bool run_on_context_thread(ContextJob& job) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, kContextStackBytes) == 0;
  pthread_t thread;
  ok = ok && pthread_create(&thread, &attr, build_context, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  return true;
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(1);
}

int run() {
  debug_line("[DEBUG startup-stack-overflow] entering run()");
  debug_line("[DEBUG startup-stack-overflow] before running the application");
  ContextJob job;
  if (!run_on_context_thread(job)) fatal("unable to create thread with 8MiB stack");
  if (!job.options) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                 job.error.c_str());
    std::fflush(stderr);
    std::exit(kContextFailedExit);
  }
  // Before setup, so an early signal is not a sudden death that skips the exit steps.
  platform::close_window_on_stop_signals();
  // Started only by the process that holds the application id: a second start hands over to the
  // first before it reads anything. It runs on the host's own thread while the window shows;
  // run_gtk_host returns only after it has ended, so both are read here without a lock.
  std::unique_ptr<app::Backend> backend;
  std::string start_error;
  auto start = [&]() -> std::optional<platform::GtkBackend> {
    auto started = app::Backend::start({}, platform::make_desktop_opener());
    if (!started) {
      start_error = started.error().message;
      return std::nullopt;
    }
    backend = std::move(*started);
    return platform::GtkBackend{backend->handler(), &backend->outbox()};
  };
  int host = platform::run_gtk_host(*job.options, start);
  if (host == platform::kGtkHostHandedOver) {
    line("Quelvora is already running; its window was brought forward.");
    return 0;
  }
  if (host == platform::kGtkHostNoBackend) fatal(start_error);
  if (host != platform::kGtkHostClosed) {
    if (backend && !backend->shutdown(platform::TaskRunner::kDefaultShutdownBound)) std::_Exit(1);
    fatal(host == platform::kGtkHostNoDisplay
              ? "error while running the application: the display could not be opened"
              : "error while running the application: the window could not be set up");
  }
  if (!backend->shutdown(platform::TaskRunner::kDefaultShutdownBound)) {
    // Commands still run and use the state: end without destroying it under them.
    line("[DEBUG] commands still running at exit");
    std::_Exit(0);
  }
  return 0;
}

}  // namespace

int main() {
  platform::limit_heap_retention();
  // The process will hold the AI service key; the environment is changed before any thread starts.
  if (auto st = platform::make_process_undumpable(); !st) {
    std::fprintf(stderr, "[DEBUG] Could not mark the process non-dumpable: %s\n",
                 st.error().message.c_str());
  }
  // Before WebKit starts its processes, which inherit the limit.
  if (auto st = platform::disable_core_dumps(); !st) {
    std::fprintf(stderr, "[DEBUG] Could not turn off core files: %s\n", st.error().message.c_str());
  }
  platform::remove_webkit_inspector_variables();
  return run();
}
