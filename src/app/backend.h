// What both hosts run behind the page: the application handle wired to the outbox, setup and the
// registered AppState, the task runner and the dispatcher over the command table.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/setup.h"
#include "app/state_registry.h"
#include "common/result.h"
#include "db/background_check.h"
#include "ipc/dispatcher.h"
#include "platform/app_handle.h"
#include "platform/host.h"
#include "platform/outbox.h"
#include "platform/task_runner.h"

namespace quelvora::app {

// The application's version, shown by the page.
inline constexpr const char* kAppVersion = "0.1.0";

class Backend {
 public:
  // Runs setup (writing the start-up lines); its fatal error is returned. Without an opener,
  // cmd_open_file launches nothing.
  static Result<std::unique_ptr<Backend>> start(const SetupOptions& options = {},
                                                std::shared_ptr<platform::Opener> opener = nullptr);

  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  ~Backend();

  platform::Outbox& outbox() { return *outbox_; }
  const platform::AppHandle& app() const { return *app_; }
  const std::shared_ptr<AppState>& state() const { return state_; }
  // The host's handler: every command becomes a task of the runner.
  platform::CommandHandler handler() const { return dispatcher_->handler(); }

  // Refuses new commands and waits up to `bound` for the running ones. False when some still
  // run (their child programs are killed): the caller must then end the process with std::_Exit,
  // never destroying what they use.
  bool shutdown(std::chrono::milliseconds bound);

 private:
  Backend() = default;

  // Declared in the order they are built; destroyed in reverse.
  std::unique_ptr<platform::Outbox> outbox_;
  std::shared_ptr<platform::AppHandle> app_;
  StateRegistry registry_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<db::BackgroundCheck> check_;  // before the runner: its task uses it
  std::unique_ptr<platform::TaskRunner> runner_;
  std::unique_ptr<ipc::Dispatcher> dispatcher_;
  // Taken by a shutdown that gave up on the running commands; the process then ends holding it.
  std::optional<db::LockedDb> exit_hold_;
};

// True for an http or https address whose host is a loopback address (127.0.0.0/8, ::1 or
// localhost); the only AI base addresses the test host accepts.
bool is_loopback_url(std::string_view url);

}  // namespace quelvora::app
