#include "indexer/index_folder.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "db/schema.h"
#include "debug_tracker/extraction_log.h"
#include "indexer/dates.h"
#include "indexer/folder_walk.h"
#include "indexer/index_file.h"
#include "text/time_format.h"

namespace quelvora::indexer {
namespace {

// Files written under one hold of the database mutex, when that many are ready.
constexpr std::size_t kMaxBatch = 64;
// How far the preparing threads may run ahead of the writer, per thread.
constexpr std::size_t kWindowPerThread = 4;

std::size_t preparing_threads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// Reads, hashes, extracts and dates the files of a run on a few threads, in any order but never
// more than a bounded window ahead of the writer, so memory stays flat whatever the folder's size.
// Nothing here touches the database, so OCR never holds the database lock.
class Preparer {
 public:
  Preparer(const std::vector<std::string>& files, const OcrEngine& ocr, std::size_t threads)
      : files_(files), ocr_(ocr), window_(threads * kWindowPerThread) {
    try {
      for (std::size_t t = 0; t < std::min(threads, files.size()); ++t) {
        workers_.emplace_back([this] { work(); });
      }
    } catch (const std::system_error&) {
      // Out of threads: the ones started do the work; with none, take() prepares in place.
    }
  }
  Preparer(const Preparer&) = delete;
  Preparer& operator=(const Preparer&) = delete;
  ~Preparer() { stop(); }

  // Waits for file `i` (files are taken in order) and hands it over.
  PreparedFile take(std::size_t i) {
    if (workers_.empty()) {
      taken_ = i + 1;
      return prepare_guarded(files_[i]);
    }
    std::unique_lock lock(mutex_);
    ready_cv_.wait(lock, [&] { return ready_.count(i) != 0; });
    PreparedFile file = std::move(ready_.extract(i).mapped());
    taken_ = i + 1;
    lock.unlock();
    work_cv_.notify_one();  // one more file fits in the window
    return file;
  }

  bool is_ready(std::size_t i) {
    std::lock_guard lock(mutex_);
    return ready_.count(i) != 0;
  }

  // Lets the files being prepared finish and starts no more.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_cv_.notify_all();
    for (auto& w : workers_) {
      if (w.joinable()) w.join();
    }
  }

 private:
  void work() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex_);
        work_cv_.wait(lock, [&] {
          return stopping_ || next_ >= files_.size() || next_ < taken_ + window_;
        });
        if (stopping_ || next_ >= files_.size()) return;
        i = next_++;
      }
      PreparedFile file = prepare_guarded(files_[i]);
      {
        std::lock_guard lock(mutex_);
        ready_.emplace(i, std::move(file));
      }
      ready_cv_.notify_one();  // only the writer waits here
    }
  }

  PreparedFile prepare_guarded(const std::string& path) {
    try {
      return prepare_file(path, ocr_);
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

  const std::vector<std::string>& files_;
  const OcrEngine& ocr_;
  const std::size_t window_;
  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable ready_cv_;
  std::map<std::size_t, PreparedFile> ready_;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Writes a batch in order and gives how many files were stored; a failure is kept in `failure`
// and everything before the failing file stays. Several files share one transaction, with a
// savepoint each, so the disk is synced once per batch rather than twice per file.
std::size_t store_batch(db::Connection& conn, const std::vector<PreparedFile>& batch,
                        std::optional<Error>& failure) {
  if (batch.size() == 1) {
    auto id = store_prepared_file(conn, batch.front());
    if (!id) failure = id.error();
    return id ? 1 : 0;
  }
  if (auto s = conn.execute_batch("BEGIN"); !s) {
    failure = s.error();
    return 0;
  }
  std::size_t stored = 0;
  for (const PreparedFile& file : batch) {
    (void)conn.execute_batch("SAVEPOINT indexed_file");
    auto id = store_prepared_file(conn, file);
    if (!id) {
      failure = id.error();
      // A full disk or an I/O error makes SQLite roll the whole transaction back itself.
      if (!conn.in_transaction()) return 0;
      (void)conn.execute_batch("ROLLBACK TO indexed_file; RELEASE indexed_file");
      break;
    }
    (void)conn.execute_batch("RELEASE indexed_file");
    ++stored;
  }
  if (auto s = conn.execute_batch("COMMIT"); !s) {
    if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
    if (!failure) failure = s.error();
    return 0;
  }
  return stored;
}

void log_file_done(const std::string& path, const ExtractionData& x) {
  std::fprintf(stderr, "[DEBUG] File: %s\n", path.c_str());
  std::fprintf(stderr, "[DEBUG] Extraction method: %s\n", x.method_used.c_str());
  std::fprintf(stderr, "[DEBUG] Text length: %zu\n", x.text_length);
  std::fprintf(stderr, "[DEBUG] OCR used: %s\n", x.ocr_used ? "true" : "false");
  std::fprintf(stderr, "[DEBUG] OCR success: %s\n", x.ocr_success ? "true" : "false");
}

void emit_progress(const platform::AppHandle& app, std::size_t current, std::size_t total,
                   const std::string& file) {
  nlohmann::json payload = {{"current", current}, {"file", file}, {"total", total}};
  app.emit("indexing_progress",
           payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

Result<std::vector<std::string>> index_folder(db::DbCell& db, const platform::AppHandle& app,
                                              const std::string& folder_path) {
  static const OcrEngine engine = default_ocr_engine();
  return index_folder(db, app, folder_path, engine);
}

Result<std::vector<std::string>> index_folder(db::DbCell& db, const platform::AppHandle& app,
                                              const std::string& folder_path,
                                              const OcrEngine& ocr) {
  // A failed check or repair does not stop the run; the per-file writes report real failures.
  (void)db::ensure_db_healthy(db, app, document_date_detector());

  const std::vector<std::string> files = collect_folder_files(folder_path);
  std::vector<std::string> indexed;
  indexed.reserve(files.size());
  Preparer preparer(files, ocr, preparing_threads());
  while (indexed.size() < files.size()) {
    const std::size_t first = indexed.size();
    std::vector<PreparedFile> batch;
    batch.push_back(preparer.take(first));
    while (batch.size() < kMaxBatch && first + batch.size() < files.size() &&
           preparer.is_ready(first + batch.size())) {
      batch.push_back(preparer.take(first + batch.size()));
    }
    std::optional<Error> failure;
    std::size_t stored;
    {
      std::lock_guard lock(db.mutex);
      stored = store_batch(db.conn, batch, failure);
    }
    for (std::size_t k = 0; k < stored; ++k) {
      log_file_done(batch[k].path, batch[k].extraction);
      debug_tracker::log_extraction(batch[k].path, batch[k].extraction);
      indexed.push_back(batch[k].path);
      emit_progress(app, indexed.size(), files.size(), batch[k].path);
    }
    if (failure) {
      preparer.stop();
      debug_tracker::flush_extraction_log();
      return *failure;
    }
  }
  debug_tracker::flush_extraction_log();

  std::lock_guard lock(db.mutex);
  if (auto s = db::rebuild_fts(db.conn); !s) {
    std::fprintf(stderr, "[INDEXING] FTS rebuild failed: %s\n", s.error().message.c_str());
  }
  return indexed;
}

}  // namespace quelvora::indexer
