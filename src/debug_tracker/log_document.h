// The extraction log's document: its entries, its layout, and folding new entries into the file.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "debug_tracker/extraction_data.h"

namespace quelvora::debug_tracker {

using LogJson = nlohmann::json;  // std::map objects: keys always in byte order

// One entry of "files_processed", stamped with the current time.
LogJson make_log_entry(const std::string& file_path, const ExtractionData& extraction);

// Entries to fold, oldest first: a call gives them to `each` one at a time until it answers false.
// The fold calls it once per pass over them, so they are never all in memory at once.
using EntryStream = std::function<void(const std::function<bool(const LogJson&)>& each)>;

// Adds the entries (oldest first) to the log at `path` and updates its counters, by writing the
// whole new document to a file beside it that is synced and renamed over it. A missing log is
// created; an unreadable one is moved aside and started again. Entries the log already ends with
// (a fold that was cut short after its rename) are not added twice. No entries: nothing is
// touched. False when the new file could not be written: the log is then as it was.
bool fold_into_log(const std::string& path, const EntryStream& entries);

// Renames an unreadable file of the log's (`what` says which, and why) to
// "<path>.corrupt-<UTC %Y%m%d%H%M%S>", never over another; writes a line saying where it went.
void move_aside(const std::string& path, const std::string& what);

}  // namespace quelvora::debug_tracker
