// The extraction log: "file_metadata.json" in the folder "Quelvora" beside the application's data
// folder, one entry per stored file saying how its text was obtained, and three running counters.
//
// Entries first go to a journal beside it ("file_metadata.json.journal", one compact entry a
// line), appended and synced before their files' rows are committed, so a kill or a power cut
// never loses the entry of a stored file. The journal is folded into the log at start-up and at
// exit, and at a run's end once it has grown to a fair share of the log (so small runs into a
// large library do not rewrite it): the log is rewritten whole into a new file that is synced and
// renamed over it, so it is never cut off, and the journal goes only once its entries are in
// the log. Until then the log's entries are those of the log followed by the journal's. A fold
// that fails (a full disk) keeps the journal for the next one. An unreadable or malformed log is
// moved aside as "<name>.corrupt-<UTC %Y%m%d%H%M%S>" rather than overwritten.
//
// Its state (the log's path, its lock, the entries held in memory) is the process's, outside
// AppState: entries still held are folded in at exit by a static's destructor, and a forced exit
// locks the log (close_extraction_log_for_exit) after every command.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "debug_tracker/extraction_data.h"

namespace quelvora::debug_tracker {

struct ExtractionEntry {
  std::string file_path;
  ExtractionData extraction;
};

// Appends one entry for `file_path` to the journal and syncs it; writes "[DEBUG] Logged
// extraction data to" once it is saved. Never fails towards the caller. Calls are serialised by
// one process-wide lock, which may be taken while the database mutex is held (never the other
// way round).
void log_extraction(const std::string& file_path, const ExtractionData& extraction);

// The entries of a batch of files about to be stored: journalled and synced when made, before the
// caller commits the rows; the log's lock is held until the batch is destroyed, so keep it only
// around the commit. Entries that cannot be written (a full disk) wait in memory for the next
// write and are announced when saved.
class ExtractionBatch {
 public:
  explicit ExtractionBatch(const std::vector<ExtractionEntry>& entries);
  ~ExtractionBatch();
  ExtractionBatch(const ExtractionBatch&) = delete;
  ExtractionBatch& operator=(const ExtractionBatch&) = delete;

  // After the commit: the entries from `stored` on (files whose rows were not stored) are taken
  // back.
  void keep_first(std::size_t stored);
  // Writes "[DEBUG] Logged extraction data to" for entry `k` when it is saved.
  void announce(std::size_t k) const;

 private:
  std::unique_lock<std::timed_mutex> lock_;
  std::size_t journal_from_ = 0;        // the journal's size before the batch
  std::vector<std::size_t> line_ends_;  // each entry's end in the journal, when written
  std::size_t held_from_ = 0;  // where the entries begin among those held in memory, when not
  std::string log_path_;
  bool saved_ = false;
};

// Folds the journal of the current log (and entries held in memory) into the log. Start-up and
// exit call it.
void flush_extraction_log();

// flush_extraction_log when it is worth it: when the log is small (under 1 MiB), the journal at
// least a quarter of the log or over 16 MiB, or entries wait in memory. Indexing runs call it
// before they answer.
void fold_extraction_log_when_due();

// Removes what folds cut short by a kill left beside the log (its "<name>.tmp-XXXXXX" files). For
// the start, before anything is folded; gives the number removed.
std::size_t remove_extraction_log_leftovers();

// For a forced exit that runs no destructors: waits up to `wait` for a call in progress, folds
// what it can and keeps the log locked until the process ends, so no write is cut off half-way
// by the exit. Later calls wait for ever; call it only just before ending the process.
void close_extraction_log_for_exit(std::chrono::milliseconds wait);

}  // namespace quelvora::debug_tracker
