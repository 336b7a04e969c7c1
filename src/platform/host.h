// The contract between a host (the GTK/WebKit window or the loopback test host) and the command
// layer. A host receives IPC requests from the page, hands each to the CommandHandler on the main
// thread, and delivers replies and events back to the page in the order they were queued.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quelvora::platform {

// Answers one IPC request exactly once. Destroying an unanswered responder answers with an error,
// so a body that throws or forgets still answers.
class Responder {
 public:
  using Deliver = std::function<void(bool ok, std::string payload)>;

  explicit Responder(Deliver deliver) : deliver_(std::move(deliver)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = delete;
  Responder(const Responder&) = delete;
  ~Responder() {
    if (deliver_) deliver_(false, "command ended without an answer");
  }

  // `json` is the compact JSON text of the value (null for a unit result).
  void ok(std::string json) { finish(true, std::move(json)); }
  // `message` is the plain error text the page receives.
  void fail(std::string message) { finish(false, std::move(message)); }
  bool answered() const { return !deliver_; }

 private:
  void finish(bool ok, std::string payload) {
    if (!deliver_) return;
    auto deliver = std::move(deliver_);
    deliver_ = nullptr;
    deliver(ok, std::move(payload));
  }
  Deliver deliver_;
};

// Called on the host's main thread for every request: command name and the compact JSON text of its
// arguments object. The handler returns at once; the work runs as its own task.
using CommandHandler =
    std::function<void(const std::string& name, const std::string& args_json, Responder responder)>;

}  // namespace quelvora::platform
