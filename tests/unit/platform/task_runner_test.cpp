/*
 * Drives TaskRunner through its limits: parallel tasks, growth to kMaxWorkers, exceptions, and
 * shutdown both within and past its time bound. Tasks and test body meet through promises and
 * shared futures, so order is forced by signals and not by timing. Submitting returns false once
 * the runner is shut down, and shutdown returns false when a task outlasts the bound.
 */
#include "platform/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/host.h"

namespace quelvora::platform {
namespace {

using namespace std::chrono_literals;

// Generous bounds only keep a broken runner from hanging the suite; nothing here measures speed.
constexpr auto kHang = 30s;

TEST(TaskRunnerTest, BlockedTaskDoesNotDelayLaterOne) {
  TaskRunner runner;
  std::promise<void> later_ran;
  std::promise<bool> blocked_saw_it;
  auto later_future = later_ran.get_future().share();
  // With a single worker this wait would run out after 30 s and yield false, since the task that
  // fulfils it is queued behind.
  ASSERT_TRUE(runner.submit([&, later_future] {
    blocked_saw_it.set_value(later_future.wait_for(kHang) == std::future_status::ready);
  }));
  ASSERT_TRUE(runner.submit([&] { later_ran.set_value(); }));
  EXPECT_TRUE(blocked_saw_it.get_future().get());
  // The promises are declared after the runner and so destroyed before it; shutting down here ends
  // the tasks that refer to them.
  EXPECT_TRUE(runner.shutdown());
}

TEST(TaskRunnerTest, GrowsToTheCapThenQueues) {
  TaskRunner runner;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> started{0};
  // Three more tasks than workers, so with every worker held at the gate three must sit in the
  // queue.
  const int blocked = static_cast<int>(TaskRunner::kMaxWorkers) + 3;
  for (int i = 0; i < blocked; ++i) {
    ASSERT_TRUE(runner.submit([&, gate] {
      ++started;
      gate.wait();
    }));
  }
  EXPECT_EQ(runner.worker_count(), TaskRunner::kMaxWorkers);
  release.set_value();
  std::promise<void> last;
  ASSERT_TRUE(runner.submit([&] { last.set_value(); }));
  EXPECT_EQ(last.get_future().wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(runner.shutdown());
  // Read after shutdown, so the count covers the queued tasks as well as those that held the
  // workers.
  EXPECT_EQ(started.load(), blocked);
}

TEST(TaskRunnerTest, ThrowingTaskLeavesTheRunnerWorking) {
  TaskRunner runner;
  ASSERT_TRUE(runner.submit([] { throw std::runtime_error("boom"); }));
  // A thrown int is no std::exception, so a handler for that type alone would miss it.
  ASSERT_TRUE(runner.submit([] { throw 42; }));
  std::promise<void> after;
  ASSERT_TRUE(runner.submit([&] { after.set_value(); }));
  EXPECT_EQ(after.get_future().wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(runner.shutdown());
}

TEST(TaskRunnerTest, ShutdownWaitsForRunningTasks) {
  TaskRunner runner;
  std::promise<void> started;
  std::atomic<bool> finished{false};
  ASSERT_TRUE(runner.submit([&] {
    started.set_value();
    std::this_thread::sleep_for(50ms);
    finished = true;
  }));
  // Makes shutdown meet a task that is already running, not one still queued.
  started.get_future().wait();
  EXPECT_TRUE(runner.shutdown(kHang));
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(runner.submit([] {}));
}

TEST(TaskRunnerTest, ShutdownPastItsBoundKeepsTheTaskAlive) {
  // The task outlives the runner here, so it shares ownership of what it signals at the end.
  auto release = std::make_shared<std::promise<void>>();
  auto done = std::make_shared<std::promise<void>>();
  auto runner = std::make_unique<TaskRunner>();
  std::promise<void> started;
  ASSERT_TRUE(runner->submit([&started, gate = release->get_future().share(), done] {
    started.set_value();
    gate.wait();
    done->set_value();
  }));
  started.get_future().wait();
  EXPECT_FALSE(runner->shutdown(10ms));
  runner.reset();  // the worker still runs and must not touch a destroyed runner
  release->set_value();
  EXPECT_EQ(done->get_future().wait_for(kHang), std::future_status::ready);
}

TEST(TaskRunnerTest, RefusedTaskStillAnswers) {
  std::vector<std::string> answers;
  std::mutex answers_mutex;
  auto make_responder = [&] {
    return std::make_shared<Responder>([&](bool ok, std::string text) {
      std::lock_guard lock(answers_mutex);
      answers.push_back((ok ? "ok:" : "fail:") + text);
    });
  };
  TaskRunner runner;
  runner.shutdown();
  // The closure holds the only reference to the responder, so the answer comes from its being
  // dropped, not from the body.
  EXPECT_FALSE(runner.submit([r = make_responder()] { r->ok("never"); }));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], "fail:command ended without an answer");
}

}  // namespace
}  // namespace quelvora::platform
