/*
 * Tests the queue that carries events and command replies to the host, and the Responder that
 * delivers a command's single answer. Pushes come from any thread and are kept in one sequence;
 * the host is woken through a callback and then takes everything at once. Taking the messages is
 * also what allows the next wake, so a host that was woken must drain the queue.
 */
#include "platform/outbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"

namespace quelvora::platform {
namespace {

TEST(OutboxTest, KeepsEventsAndRepliesInPushOrder) {
  Outbox outbox;
  outbox.push_event("indexing_progress", R"({"current":1})");
  outbox.push_reply(7, true, "null");
  outbox.push_event("indexing_progress", R"({"current":2})");
  outbox.push_reply(8, false, "File not found");
  // Taking hands over the whole queue and leaves it empty, as the last check confirms.
  auto messages = outbox.take_all();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].kind, OutboxMessage::Kind::kEvent);
  EXPECT_EQ(messages[0].data, R"({"current":1})");
  EXPECT_EQ(messages[1].call_id, 7u);
  EXPECT_TRUE(messages[1].ok);
  EXPECT_EQ(messages[2].data, R"({"current":2})");
  EXPECT_EQ(messages[3].call_id, 8u);
  EXPECT_FALSE(messages[3].ok);
  EXPECT_EQ(messages[3].data, "File not found");
  EXPECT_TRUE(outbox.take_all().empty());
}

TEST(OutboxTest, WakesOncePerDrain) {
  Outbox outbox;
  outbox.push_event("early", "1");  // before any host: kept, woken for when the waker arrives
  // A plain counter read straight after each call, so the wake must happen before set_waker or a
  // push returns.
  int wakes = 0;
  outbox.set_waker([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);
  outbox.push_event("a", "2");
  outbox.push_reply(1, true, "3");
  // Two more pushes bring no second wake because the first has not been drained yet.
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(outbox.take_all().size(), 3u);
  outbox.push_reply(2, true, "4");
  EXPECT_EQ(wakes, 2);
}

TEST(OutboxTest, EachThreadsMessagesStayInOrder) {
  Outbox outbox;
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Alternating the two kinds shows that order holds across events and replies, not just
        // within each. The thread's number travels as the event name or the call id.
        if (i % 2 == 0) {
          outbox.push_event(std::to_string(t), std::to_string(i));
        } else {
          outbox.push_reply(static_cast<std::uint64_t>(t), true, std::to_string(i));
        }
      }
    });
  }
  std::vector<int> next(kThreads, 0);
  int seen = 0;
  // Drains while the threads are still pushing, and ends once all 4000 messages have been seen.
  while (seen < kThreads * kEach) {
    for (auto& m : outbox.take_all()) {
      int t =
          m.kind == OutboxMessage::Kind::kEvent ? std::stoi(m.event) : static_cast<int>(m.call_id);
      ASSERT_EQ(std::stoi(m.data), next[t]) << "thread " << t;
      ++next[t];
      ++seen;
    }
  }
  for (auto& th : threads) th.join();
}

TEST(ResponderTest, AnswersExactlyOnce) {
  struct Case {
    const char* name;
    void (*act)(Responder&);
    bool ok;
    const char* text;
  };
  const Case cases[] = {
      {"ok then fail",
       [](Responder& r) {
         r.ok("1");
         r.fail("late");
       },
       true, "1"},
      {"fail then ok",
       [](Responder& r) {
         r.fail("boom");
         r.ok("2");
       },
       false, "boom"},
      {"never answered", [](Responder&) {}, false, "command ended without an answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<bool, std::string>> answers;
    {
      // Both responders are destroyed at the end of this scope. An unanswered one fails with its
      // standard message at that point, so the answers are counted only afterwards.
      Responder r([&](bool ok, std::string text) { answers.emplace_back(ok, text); });
      c.act(r);
      Responder moved(std::move(r));  // a moved-from responder must not answer again
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, c.ok);
    EXPECT_EQ(answers[0].second, c.text);
  }
}

}  // namespace
}  // namespace quelvora::platform
