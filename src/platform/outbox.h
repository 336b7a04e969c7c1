// The one FIFO queue of replies and events on their way from any thread to the host's main loop.
// An event pushed before a reply is taken out before it, so the page sees it first.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/host.h"

namespace quelvora::platform {

struct OutboxMessage {
  enum class Kind { kReply, kEvent };
  Kind kind = Kind::kReply;
  std::uint64_t call_id = 0;  // kReply: the host's id of the request being answered
  bool ok = false;            // kReply: true when `data` is the value's JSON, else an error text
  std::string event;          // kEvent: the event name
  std::string data;           // kReply: JSON value or error text; kEvent: the payload's JSON
  AnswerPieces pieces;        // kReply: the value made a piece at a time, in place of `data`
};

class Outbox {
 public:
  // Called (from the pushing thread, outside the outbox's lock) when the queue goes from empty to
  // non-empty, so the host can schedule one drain on its main loop.
  using Waker = std::function<void()>;

  Outbox() = default;
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Thread-safe. Messages pushed before a waker is set wait; setting one wakes at once if any.
  void set_waker(Waker waker);
  void push_reply(std::uint64_t call_id, bool ok, std::string data);
  void push_streamed_reply(std::uint64_t call_id, AnswerPieces pieces);
  void push_event(std::string event, std::string payload_json);

  // Takes every queued message in order. After this, the next push wakes the host again.
  std::deque<OutboxMessage> take_all();

 private:
  void push(OutboxMessage message);

  std::mutex mutex_;
  std::deque<OutboxMessage> queue_;
  Waker waker_;
  bool wake_pending_ = false;
};

}  // namespace quelvora::platform
