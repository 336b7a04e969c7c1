// Runs every command as its own task on a pool that grows with demand (up to kMaxWorkers
// threads), so a long task never holds back a short one submitted after it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace quelvora::platform {

class TaskRunner {
 public:
  using Task = std::function<void()>;
  // Beyond this many busy threads, new tasks wait in a FIFO queue for the next free one.
  static constexpr std::size_t kMaxWorkers = 64;

  TaskRunner();
  ~TaskRunner();  // Calls shutdown() with kDefaultShutdownBound when the owner did not.
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Thread-safe. Returns false (and destroys the task at once, which lets a captured Responder
  // answer) after shutdown() has begun. A task that throws is reported to standard error.
  bool submit(Task task);

  // Refuses new tasks, drops the ones still queued, and waits up to `bound` for the running
  // ones. True when every task has ended and every thread is joined. False when some are still
  // running: their threads are left detached and keep what they use alive, so the caller must
  // not destroy state those tasks touch (end the process with std::_Exit instead).
  static constexpr std::chrono::milliseconds kDefaultShutdownBound{5000};
  bool shutdown(std::chrono::milliseconds bound = kDefaultShutdownBound);

  // For tests and diagnostics.
  std::size_t worker_count() const;

 private:
  struct Shared;
  static void worker_loop(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace quelvora::platform
