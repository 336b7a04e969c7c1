/*
 * Queues messages under one mutex and wakes the host once per batch. With a waker set, the first
 * push sets wake_pending_ and calls it; later pushes only queue until take_all() clears the flag.
 */
#include "platform/outbox.h"

#include <utility>

namespace quelvora::platform {

void Outbox::set_waker(Waker waker) {
  Waker to_call;
  {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
    // Forgets a wake given to the previous waker, so the new one is called for messages still
    // queued.
    wake_pending_ = false;
    if (!queue_.empty() && waker_) {
      wake_pending_ = true;
      to_call = waker_;
    }
  }
  if (to_call) to_call();
}

void Outbox::push_streamed_reply(std::uint64_t call_id, AnswerPieces pieces) {
  OutboxMessage m;
  m.kind = OutboxMessage::Kind::kReply;
  m.call_id = call_id;
  m.ok = true;
  m.pieces = std::move(pieces);
  push(std::move(m));
}

void Outbox::push_reply(std::uint64_t call_id, bool ok, std::string data) {
  OutboxMessage m;
  m.kind = OutboxMessage::Kind::kReply;
  m.call_id = call_id;
  m.ok = ok;
  m.data = std::move(data);
  push(std::move(m));
}

void Outbox::push_event(std::string event, std::string payload_json) {
  OutboxMessage m;
  m.kind = OutboxMessage::Kind::kEvent;
  m.event = std::move(event);
  m.data = std::move(payload_json);
  push(std::move(m));
}

void Outbox::push(OutboxMessage message) {
  Waker to_call;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(message));
    if (!wake_pending_ && waker_) {
      wake_pending_ = true;
      to_call = waker_;  // a copy: the host may replace the waker meanwhile
    }
  }
  // Called after unlocking: a waker that runs take_all() directly would otherwise deadlock on
  // mutex_.
  if (to_call) to_call();
}

std::deque<OutboxMessage> Outbox::take_all() {
  std::lock_guard lock(mutex_);
  // Cleared under the lock that empties the queue, so no push falls between the two unannounced.
  wake_pending_ = false;
  return std::exchange(queue_, {});
}

}  // namespace quelvora::platform
