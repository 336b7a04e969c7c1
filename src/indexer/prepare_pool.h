// Preparing the files of indexing runs (read, hash, extract, date) on one small pool of threads
// that every run at once shares, so the number of threads stays bounded whatever the number of
// runs. Nothing here touches the database. The pool is the process's, not a cell of AppState:
// its threads wait for work until the process ends, so it outlives every command and is never
// destroyed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "indexer/extract.h"
#include "indexer/folder_walk.h"
#include "indexer/index_file.h"

namespace quelvora::indexer {

// At most this many preparing threads in the process.
std::size_t preparing_thread_limit();

// One run's files, prepared ahead of its writer by the shared pool, never more than a bounded
// window (in files and in text bytes) ahead, so memory stays flat whatever the folder's size.
class PreparedQueue {
 public:
  // `stops` (none: none known) names the files not to read again until they change.
  PreparedQueue(const PathList& files, const OcrEngine& ocr, const ReaderStops* stops = nullptr);
  PreparedQueue(const PreparedQueue&) = delete;
  PreparedQueue& operator=(const PreparedQueue&) = delete;
  // Waits for the files being prepared for this run; starts no more.
  ~PreparedQueue();

  // File `i` (taken in order). Prepares it on the calling thread when no pool thread has begun
  // it, so a run advances even while the pool is busy with other runs.
  PreparedFile take(std::size_t i);
  bool is_ready(std::size_t i);

 private:
  friend class PreparePool;
  // pool mutex held
  bool has_room(std::size_t files, std::size_t text_bytes) const;  // in a window of that size
  bool has_claimable_work() const;
  bool below_low_water() const;
  PreparedFile prepare(std::size_t i) const;

  const PathList& files_;
  const OcrEngine& ocr_;
  const ReaderStops* stops_;
  std::condition_variable ready_cv_;
  std::map<std::size_t, PreparedFile> ready_;
  std::size_t ready_bytes_ = 0;
  std::size_t next_ = 0;   // first file nobody has claimed
  std::size_t taken_ = 0;  // files handed to the writer
  std::size_t in_flight_ = 0;
  bool stopping_ = false;
};

}  // namespace quelvora::indexer
