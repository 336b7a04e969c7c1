// The contract between a host (the GTK/WebKit window or the loopback test host) and the command
// layer. A host receives IPC requests from the page, hands each to the CommandHandler on the main
// thread, and delivers replies and events back to the page in the order they were queued.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace quelvora::platform {

// A long answer made a piece at a time: each call appends the next piece of the value's compact
// JSON text to `out` and says whether more follow; an error ends the answer. The pieces may be
// asked for on another thread than the command's, one call after the other.
using AnswerPieces = std::function<Result<bool>(std::string& out)>;

// Answers one IPC request exactly once. Destroying an unanswered responder answers with an error,
// so a body that throws or forgets still answers.
class Responder {
 public:
  using Deliver = std::function<void(bool ok, std::string payload)>;
  // Takes a streamed answer as it is: a host whose transport can write an answer as it is made.
  using DeliverPieces = std::function<void(AnswerPieces pieces)>;

  explicit Responder(Deliver deliver) : deliver_(std::move(deliver)) {}
  Responder(Deliver deliver, DeliverPieces pieces)
      : deliver_(std::move(deliver)), pieces_(std::move(pieces)) {}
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
  // A value made a piece at a time: handed on to a host that streams, else made whole here.
  void stream(AnswerPieces pieces) {
    if (!deliver_) return;
    if (pieces_) {
      auto deliver = std::move(pieces_);
      deliver_ = nullptr;
      pieces_ = nullptr;
      deliver(std::move(pieces));
      return;
    }
    std::string text;
    for (;;) {
      Result<bool> more = pieces(text);
      if (!more) return fail(std::move(more.error().message));
      if (!*more) return ok(std::move(text));
    }
  }
  bool answered() const { return !deliver_; }

 private:
  void finish(bool ok, std::string payload) {
    if (!deliver_) return;
    auto deliver = std::move(deliver_);
    deliver_ = nullptr;
    pieces_ = nullptr;
    deliver(ok, std::move(payload));
  }
  Deliver deliver_;
  DeliverPieces pieces_;
};

// Called on the host's main thread for every request: command name and the compact JSON text of its
// arguments object. The handler returns at once; the work runs as its own task.
using CommandHandler =
    std::function<void(const std::string& name, const std::string& args_json, Responder responder)>;

}  // namespace quelvora::platform
