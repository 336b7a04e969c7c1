#include "platform/task_runner.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quelvora::platform {

// Workers hold the shared block too, so a worker left running after a timed-out shutdown never
// touches freed memory.
struct TaskRunner::Shared {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable all_idle;
  std::deque<Task> queue;
  std::vector<std::thread> threads;
  std::size_t idle = 0;
  std::size_t running = 0;
  bool stopping = false;
  bool shut_down = false;
  bool ended_cleanly = false;
};

namespace {

void run_guarded(TaskRunner::Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[TASK] a task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[TASK] a task failed with an unknown exception\n");
  }
}

}  // namespace

void TaskRunner::worker_loop(std::shared_ptr<Shared> s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    ++s->idle;
    s->work_ready.wait(lock, [&] { return s->stopping || !s->queue.empty(); });
    --s->idle;
    if (s->queue.empty()) return;  // stopping
    Task task = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->running;
    lock.unlock();
    run_guarded(task);
    // Destroy captures (a Responder among them) outside the lock: answering may take other locks.
    task = nullptr;
    lock.lock();
    --s->running;
    if (s->running == 0) s->all_idle.notify_all();
  }
}

TaskRunner::TaskRunner() : shared_(std::make_shared<Shared>()) {}

TaskRunner::~TaskRunner() { shutdown(); }

bool TaskRunner::submit(Task task) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) {
    lock.unlock();
    return false;  // `task` dies here, outside the lock
  }
  shared_->queue.push_back(std::move(task));
  // Only grow when no thread is free to take it; idle ones are woken instead.
  if (shared_->idle < shared_->queue.size() && shared_->threads.size() < kMaxWorkers) {
    try {
      shared_->threads.emplace_back(worker_loop, shared_);
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "[TASK] could not start a worker thread: %s\n", e.what());
      if (shared_->threads.empty()) {
        Task lost = std::move(shared_->queue.back());
        shared_->queue.pop_back();
        lock.unlock();
        return false;
      }
    }
  }
  shared_->work_ready.notify_one();
  return true;
}

bool TaskRunner::shutdown(std::chrono::milliseconds bound) {
  std::deque<Task> dropped;
  std::unique_lock lock(shared_->mutex);
  if (shared_->shut_down) return shared_->ended_cleanly;
  shared_->stopping = true;
  dropped.swap(shared_->queue);
  shared_->work_ready.notify_all();
  lock.unlock();
  dropped.clear();  // unanswered responders answer now, without the lock held
  lock.lock();
  bool finished = shared_->all_idle.wait_for(lock, bound, [&] { return shared_->running == 0; });
  shared_->shut_down = true;
  shared_->ended_cleanly = finished;
  std::vector<std::thread> threads = std::move(shared_->threads);
  shared_->threads.clear();
  lock.unlock();
  for (auto& t : threads) {
    if (finished) {
      t.join();
    } else {
      t.detach();
    }
  }
  return finished;
}

std::size_t TaskRunner::worker_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads.size();
}

}  // namespace quelvora::platform
