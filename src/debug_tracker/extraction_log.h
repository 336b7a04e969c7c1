// The extraction log: "file_metadata.json" in the folder "Quelvora" beside the application's data
// folder, one entry per stored file saying how its text was obtained, and three running counters.
#pragma once

#include <chrono>
#include <string>

#include "indexer/extraction_data.h"

namespace quelvora::debug_tracker {

// Appends one entry for `file_path` and updates the counters. Never fails towards the caller.
// Calls are serialised by one process-wide lock, which may be taken while the database mutex is
// held (never the other way round).
// Entries are written at most about once a second, or sooner once a few hundred wait. The file is
// always laid out exactly as a whole rewrite would lay it out, but only its end (the new entries
// and what follows them: the counters) is written, so an entry costs the same whatever the log's
// size and memory holds no entries; a log in another layout is rewritten whole once (by rename). An
// unreadable or malformed log is moved aside as "<name>.corrupt-<UTC %Y%m%d%H%M%S>" rather than
// overwritten.
void log_extraction(const std::string& file_path, const ExtractionData& extraction);

// Writes any entries not yet on disk. Indexing runs call it before they answer, so the file then
// holds every entry.
void flush_extraction_log();

// For a forced exit that runs no destructors: waits up to `wait` for a call in progress, writes
// what is pending and keeps the log locked until the process ends, so no write is cut off
// half-way by the exit. Later calls of log_extraction wait for ever; call it only just before
// ending the process.
void close_extraction_log_for_exit(std::chrono::milliseconds wait);

}  // namespace quelvora::debug_tracker
