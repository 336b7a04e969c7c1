#include "app/backend.h"

#include <arpa/inet.h>

#include <algorithm>
#include <thread>

#include "app/command_table.h"
#include "db/background_check.h"
#include "debug_tracker/extraction_log.h"
#include "indexer/document_date.h"
#include "platform/process.h"
#include "platform/temp_dir.h"

namespace quelvora::app {

Result<std::unique_ptr<Backend>> Backend::start(const SetupOptions& options,
                                                std::shared_ptr<platform::Opener> opener) {
  std::unique_ptr<Backend> b(new Backend());
  b->outbox_ = std::make_unique<platform::Outbox>();
  platform::Outbox* outbox = b->outbox_.get();
  b->app_ = std::make_shared<platform::AppHandle>(
      kAppVersion,
      [outbox](const std::string& event, const std::string& payload) {
        outbox->push_event(event, payload);
      },
      std::move(opener));
  auto state = setup(*b->app_, b->registry_, options);
  if (!state) return state.error();
  b->state_ = *state;
  b->runner_ = std::make_unique<platform::TaskRunner>();
  platform::TaskRunner* runner = b->runner_.get();
  // A refused task is destroyed at once, and its responder answers with an error.
  b->dispatcher_ = std::make_unique<ipc::Dispatcher>(
      command_table(b->state_, b->app_),
      [runner](std::function<void()> task) { runner->submit(std::move(task)); });
  b->check_ = std::make_unique<db::BackgroundCheck>();
  if (db::BackgroundCheck::claim(*b->state_->db)) {
    runner->submit([check = b->check_.get(), state = b->state_, app = b->app_] {
      check->run(*state->db, *app, indexer::document_date_detector());
    });
  }
  return b;
}

Backend::~Backend() = default;

bool Backend::shutdown(std::chrono::milliseconds bound) {
  // Part of the bound is kept for what a forced exit must still do.
  const auto reserve = std::min<std::chrono::milliseconds>(bound / 4, std::chrono::seconds(1));
  check_->stop();
  if (runner_->shutdown(bound - reserve)) {
    debug_tracker::flush_extraction_log();
    return true;
  }
  // The process is about to end without destructors: its OCR programs must not outlive it, the
  // extraction log must hold every entry made so far, and its temporary files must go.
  platform::kill_all_child_processes(reserve / 2);
  // Held until the end: no row is stored after the log is closed.
  const auto deadline = std::chrono::steady_clock::now() + reserve / 4;
  while (!(exit_hold_ = state_->db->try_lock()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  debug_tracker::close_extraction_log_for_exit(reserve / 4);
  platform::remove_process_temp_dir();
  return false;
}

bool is_loopback_url(std::string_view url) {
  std::string_view rest;
  if (url.substr(0, 7) == "http://") {
    rest = url.substr(7);
  } else if (url.substr(0, 8) == "https://") {
    rest = url.substr(8);
  } else {
    return false;
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return false;  // no user info
  std::string host;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  host = std::string(rest.substr(0, rest.find(':')));
  if (host == "localhost") return true;
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace quelvora::app
