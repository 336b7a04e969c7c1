// The extraction log's document: its entries, its layout, and folding new entries into the file.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "debug_tracker/extraction_data.h"

namespace quelvora::debug_tracker {

using LogJson = nlohmann::json;  // std::map objects: keys always in byte order

// One entry of "files_processed", stamped with the current time.
LogJson make_log_entry(const std::string& file_path, const ExtractionData& extraction);

// Adds `entries` (oldest first) to the log at `path` and updates its counters, by writing the
// whole new document to a file beside it that is synced and renamed over it. A missing log is
// created; an unreadable one is moved aside and started again. Entries the log already ends with
// (a fold that was cut short after its rename) are not added twice. False when the new file could
// not be written: the log is then as it was.
bool fold_into_log(const std::string& path, const std::vector<LogJson>& entries);

}  // namespace quelvora::debug_tracker
