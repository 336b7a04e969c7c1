#include "indexer/index_folder.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "db/fts.h"
#include "debug_tracker/extraction_log.h"
#include "indexer/document_date.h"
#include "indexer/folder_walk.h"
#include "indexer/index_file.h"
#include "indexer/prepare_pool.h"
#include "text/time_format.h"

namespace quelvora::indexer {
namespace {

// Files written under one hold of the database mutex (in one transaction), when that many are
// ready: the full-text entries of a batch then go in one large statement. No more than the
// preparation window holds: while a batch is stored the window fills again, and a larger batch
// only holds more texts at once.
constexpr std::size_t kMaxBatch = 512;
static_assert(kMaxBatch <= db::kFtsChunk);

// The run's last write: a bounded tidy-up of the full-text index (merging some of the small
// segments the batches left), so searches stay fast without ever rewriting the whole table.
constexpr const char* kFinalFtsWrite = "INSERT INTO files_fts(files_fts, rank) VALUES('merge', 64)";

// One write for the five lines: stderr is unbuffered, and this runs under the database lock.
void log_file_done(const std::string& path, const ExtractionData& x) {
  std::fprintf(stderr,
               "[DEBUG] File: %s\n[DEBUG] Extraction method: %s\n[DEBUG] Text length: %zu\n"
               "[DEBUG] OCR used: %s\n[DEBUG] OCR success: %s\n",
               path.c_str(), x.method_used.c_str(), x.text_length, x.ocr_used ? "true" : "false",
               x.ocr_success ? "true" : "false");
}

// Files moved, renamed or removed since they were read leave the batch: they are no longer at the
// path the row would get.
void keep_files_in_place(std::vector<PreparedFile>& batch, std::vector<std::size_t>& positions) {
  std::size_t kept = 0;
  for (std::size_t k = 0; k < batch.size(); ++k) {
    if (!still_in_place(batch[k])) continue;
    if (kept != k) {
      batch[kept] = std::move(batch[k]);
      positions[kept] = positions[k];
    }
    ++kept;
  }
  batch.resize(kept);
  positions.resize(kept);
}

void emit_progress(const platform::AppHandle& app, std::size_t current, std::size_t total,
                   const std::string& file) {
  nlohmann::json payload = {{"current", current}, {"file", file}, {"total", total}};
  app.emit("indexing_progress",
           payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

namespace {

// Indexes `files` as index_files does, telling `stored` each stored file's place in the list and
// its row id; ends with the first failure.
Status store_files(db::DbCell& db, const platform::AppHandle& app, const PathList& files,
                   const OcrEngine& ocr, const std::function<void(std::size_t, int64_t)>& stored) {
  ReaderStops stops;
  {
    auto loaded = load_reader_stops(*db.lock());
    if (!loaded) return loaded.error();
    stops = std::move(*loaded);
  }
  PreparedQueue queue(files, ocr, &stops);
  // Stamped as the files are stored, never earlier than the file before: files finish preparing
  // out of order, and the newest-first lists and the oldest-first classification follow this.
  std::string last_stamp;
  // A file found skipped (no longer a regular file) is not part of the run: not stored, logged or
  // answered, as if the walk had not taken it.
  std::size_t next = 0;
  while (next < files.size()) {
    std::vector<PreparedFile> batch;
    std::vector<std::size_t> positions;
    do {
      PreparedFile file = queue.take(next++);
      if (file.skipped) continue;
      batch.push_back(std::move(file));
      // 1-based (`next` has moved past the file): the progress reports it as "current", and
      // StoredFile takes it less one.
      positions.push_back(next);
    } while (batch.size() < kMaxBatch && next < files.size() &&
             (batch.empty() || queue.is_ready(next)));
    StoredBatch written;
    {
      auto conn = db.lock();
      keep_files_in_place(batch, positions);
      last_stamp = std::max(last_stamp, text::format_db_time(std::chrono::system_clock::now()));
      for (PreparedFile& f : batch) f.indexed_at = last_stamp;
      std::vector<debug_tracker::ExtractionEntry> entries;
      entries.reserve(batch.size());
      for (const PreparedFile& f : batch) entries.push_back({f.path, f.extraction});
      // On disk before the rows are committed: a kill in between leaves an entry too many (of a
      // file whose row was not stored), never a stored file without one.
      debug_tracker::ExtractionBatch log(entries);
      written = store_prepared_files(*conn, batch);
      log.keep_first(written.ids.size());
      for (std::size_t k = 0; k < written.ids.size(); ++k) {
        log_file_done(batch[k].path, batch[k].extraction);
        log.announce(k);
      }
    }
    for (std::size_t k = 0; k < written.ids.size(); ++k) {
      stored(positions[k] - 1, written.ids[k]);
      emit_progress(app, positions[k], files.size(), batch[k].path);
    }
    if (!written.status) {
      debug_tracker::fold_extraction_log_when_due();
      return written.status;
    }
  }
  debug_tracker::fold_extraction_log_when_due();
  // The preparing threads' heaps keep what the run freed; hand it back once the run is done, so
  // that runs one after the other do not pile it up (trimming during the run costs fresh pages).
  ::malloc_trim(0);
  return {};
}

// The OCR programs of the folder runs, found once.
const OcrEngine& default_engine() {
  static const OcrEngine engine = default_ocr_engine();
  return engine;
}

// The start both folder runs share: the library checked, the folder walked.
PathList check_and_walk(db::DbCell& db, const platform::AppHandle& app,
                        const std::string& folder_path) {
  // A failed check or repair does not stop the run; the per-file writes report real failures.
  (void)db::ensure_db_healthy(db, app, document_date_detector());
  return walk_folder_files(folder_path);
}

}  // namespace

Result<PathList> index_folder(db::DbCell& db, const platform::AppHandle& app,
                              const std::string& folder_path) {
  return index_folder(db, app, folder_path, default_engine());
}

Result<PathList> index_folder(db::DbCell& db, const platform::AppHandle& app,
                              const std::string& folder_path, const OcrEngine& ocr) {
  PathList files = check_and_walk(db, app, folder_path);
  std::vector<bool> stored(files.size(), false);
  if (auto st = store_files(db, app, files, ocr,
                            [&](std::size_t position, int64_t) { stored[position] = true; });
      !st) {
    return st.error();
  }
  files.keep_only(stored);

  // Every stored file's entry was written with its row; what is left is a bounded tidy-up whose
  // failure, like a failed rebuild before, is reported and does not change the answer.
  auto conn = db.lock();
  if (auto s = conn->execute_batch(kFinalFtsWrite); !s) {
    std::fprintf(stderr, "[INDEXING] FTS rebuild failed: %s\n", s.error().message.c_str());
  }
  return files;
}

Result<std::vector<StoredFile>> index_files(db::DbCell& db, const platform::AppHandle& app,
                                            const PathList& files, const OcrEngine& ocr) {
  std::vector<StoredFile> indexed;
  indexed.reserve(files.size());
  if (auto st = store_files(db, app, files, ocr,
                            [&](std::size_t position, int64_t id) {
                              indexed.push_back(StoredFile{position, id});
                            });
      !st) {
    return st.error();
  }
  return indexed;
}

Result<std::vector<StoredFile>> reindex_folder(db::DbCell& db, const platform::AppHandle& app,
                                               const std::string& folder_path,
                                               const std::function<void(std::size_t)>& walked) {
  const PathList files = check_and_walk(db, app, folder_path);
  if (walked) walked(files.size());
  auto stored = index_files(db, app, files, default_engine());
  if (!stored) return stored.error();
  // One transaction: a failure keeps the table as the per-file writes left it.
  if (Status st = db::rebuild_fts(*db.lock()); !st) {
    std::fprintf(stderr, "[REINDEX] FTS rebuild failed: %s\n", st.error().message.c_str());
    std::fflush(stderr);
  }
  return stored;
}

}  // namespace quelvora::indexer
