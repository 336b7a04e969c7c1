#include "indexer/prepare_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "extract/reader.h"
#include "indexer/folder_walk.h"
#include "platform/cpu_count.h"
#include "text/time_format.h"

namespace quelvora::indexer {

namespace {
// How far a run's preparation may get ahead of its writer.
constexpr std::size_t kWindowFiles = 512;
constexpr std::size_t kWindowTextBytes = std::size_t{4} << 20;
}  // namespace

std::size_t preparing_thread_limit() {
  // Each preparing thread may run one tesseract of one thread: more than the processors the
  // process may use only makes them take turns.
  return std::clamp<std::size_t>(platform::usable_cpu_count(), 1, 8);
}

// The process's one pool. Its threads start on demand, up to the limit, and then wait for work
// for the rest of the process; it is never destroyed, so an idle thread never outlives what it
// waits on.
class PreparePool {
 public:
  static PreparePool& instance() {
    static PreparePool* pool = new PreparePool();
    return *pool;
  }

  std::mutex mutex;

  // mutex held
  void add(PreparedQueue* run) {
    runs_.push_back(run);
    grow();
    work_cv_.notify_all();
  }
  void remove(PreparedQueue* run) { std::erase(runs_, run); }
  void notify() { work_cv_.notify_all(); }

 private:
  PreparePool() = default;

  // mutex held.
  void grow() {
    while (threads_ < preparing_thread_limit()) {
      try {
        std::thread([this] { work(); }).detach();
      } catch (const std::system_error&) {
        return;  // out of threads: the runs prepare their files themselves
      }
      ++threads_;
    }
  }

  // mutex held. The next run with work, taking runs in turn so none waits behind another.
  PreparedQueue* pick() {
    for (std::size_t k = 0; k < runs_.size(); ++k) {
      PreparedQueue* run = runs_[(turn_ + k) % runs_.size()];
      if (run->has_claimable_work()) {
        turn_ = (turn_ + k + 1) % runs_.size();
        return run;
      }
    }
    return nullptr;
  }

  void work() {
    extract::starts_workers_itself();
    std::unique_lock lock(mutex);
    for (;;) {
      PreparedQueue* run = nullptr;
      work_cv_.wait(lock, [&] { return (run = pick()) != nullptr; });
      const std::size_t i = run->next_++;
      ++run->in_flight_;
      lock.unlock();
      PreparedFile file = run->prepare(i);
      lock.lock();
      --run->in_flight_;
      run->ready_bytes_ += file.text.size();
      run->ready_.emplace(i, std::move(file));
      run->ready_cv_.notify_all();
    }
  }

  std::vector<PreparedQueue*> runs_;
  std::size_t turn_ = 0;
  std::size_t threads_ = 0;
  std::condition_variable work_cv_;
};

PreparedQueue::PreparedQueue(const PathList& files, const OcrEngine& ocr, const ReaderStops* stops)
    : files_(files), ocr_(ocr), stops_(stops) {
  if (files_.empty()) return;
  PreparePool& pool = PreparePool::instance();
  std::lock_guard lock(pool.mutex);
  pool.add(this);
}

PreparedQueue::~PreparedQueue() {
  if (files_.empty()) return;
  PreparePool& pool = PreparePool::instance();
  std::unique_lock lock(pool.mutex);
  stopping_ = true;
  ready_cv_.wait(lock, [&] { return in_flight_ == 0; });
  pool.remove(this);
}

bool PreparedQueue::has_room(std::size_t files, std::size_t text_bytes) const {
  return !stopping_ && next_ < files_.size() && next_ < taken_ + files && ready_bytes_ < text_bytes;
}

bool PreparedQueue::has_claimable_work() const { return has_room(kWindowFiles, kWindowTextBytes); }

// Waking the pool costs the writer a broadcast to every idle thread, so a full window wakes it
// only once the writer has taken a quarter of it; the writer still has the rest to store.
bool PreparedQueue::below_low_water() const {
  return has_room(kWindowFiles * 3 / 4, kWindowTextBytes * 3 / 4);
}

PreparedFile PreparedQueue::prepare(std::size_t i) const {
  const std::string path = files_[i];
  try {
    return prepare_file(path, ocr_, stops_);
  } catch (const std::exception& e) {
    // Out of memory, most likely: the file is still stored, with no text.
    std::fprintf(stderr, "[INDEXER] Extraction failed: %s\n", e.what());
    PreparedFile file;
    file.path = path;
    file.extension = path_extension(path);
    file.modified_at = file.indexed_at = text::format_db_time(std::chrono::system_clock::now());
    file.extraction.method_used = file.extension;
    return file;
  }
}

PreparedFile PreparedQueue::take(std::size_t i) {
  PreparePool& pool = PreparePool::instance();
  std::unique_lock lock(pool.mutex);
  if (next_ <= i) {
    // Nobody has begun it: do it here rather than wait for a busy pool.
    const bool was_low = below_low_water();
    next_ = i + 1;
    taken_ = i + 1;
    const bool wake = !was_low && below_low_water();
    lock.unlock();
    if (wake) pool.notify();
    return prepare(i);
  }
  ready_cv_.wait(lock, [&] { return ready_.count(i) != 0; });
  const bool was_low = below_low_water();
  PreparedFile file = std::move(ready_.extract(i).mapped());
  ready_bytes_ -= file.text.size();
  taken_ = i + 1;
  const bool wake = !was_low && below_low_water();
  lock.unlock();
  if (wake) pool.notify();
  return file;
}

bool PreparedQueue::is_ready(std::size_t i) {
  std::lock_guard lock(PreparePool::instance().mutex);
  return ready_.count(i) != 0;
}

}  // namespace quelvora::indexer
