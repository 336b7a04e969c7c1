// The debug tracker's store: "file_metadata.json" in the "debug_data" folder, loaded once at
// start-up into one process-wide slot and never written by this program. The slot stays outside
// AppState: it is set during start-up and only read afterwards, so no command shares a write to it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "debug_tracker/extraction_data.h"
#include "json/node.h"

namespace quelvora::debug_tracker {

struct AiRequestData {
  std::string system_prompt;
  std::string user_message;
  std::uint64_t extracted_text_length = 0;
  std::string text_sent_to_ai;
};

struct AiResponseData {
  std::string raw_response;
  bool parsed_successfully = false;
  std::optional<std::string> parse_error;
  std::uint64_t response_time_ms = 0;
};

struct ClassificationData {
  std::string category;
  std::string cluster;
  double confidence = 0.0;
  std::string summary;
  std::map<std::string, json::Node> entities;
  std::string ai_suggested_folder;
  std::string ai_suggested_filename;
};

struct FileProcessingRecord {
  std::string id;
  std::string timestamp;
  std::string file_path;
  std::string file_name;
  std::string file_type;
  std::uint64_t file_size = 0;
  std::string processing_stage;
  ExtractionData extraction;
  AiRequestData ai_request;
  AiResponseData ai_response;
  ClassificationData classification;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

struct ProcessingStats {
  std::uint32_t total_files = 0;
  std::uint32_t successful_extractions = 0;
  std::uint32_t failed_extractions = 0;
  std::uint32_t successful_classifications = 0;
  std::uint32_t failed_classifications = 0;
};

struct CommonIssue {
  std::string issue_type;
  std::string description;
  std::vector<std::string> affected_files;
  std::string solution;
};

struct CategoryStats {
  std::uint32_t count = 0;
  double avg_confidence = 0.0;
  std::vector<std::string> files;
};

struct AiPerformance {
  std::map<std::string, CategoryStats> category_accuracy;
  std::vector<double> confidence_distribution;
};

struct DebugDatabase {
  std::string description;
  std::string created;
  std::string version;
  std::vector<FileProcessingRecord> files_processed;
  ProcessingStats processing_stats;
  std::vector<CommonIssue> common_issues;
  AiPerformance ai_performance;
};

struct DebugTracker {
  std::string file_path;  // the folder's text + "/file_metadata.json"
  DebugDatabase database;
};

// A fresh store: version "1.0", created now (RFC 3339, UTC), everything else empty or 0.
DebugDatabase default_debug_database();

// Reads a whole store text by the strict record rules (object or array form, unknown keys
// skipped, duplicates, missing fields and ill-typed values refused). Errors carry the position.
Result<DebugDatabase> parse_debug_database(std::string_view text);

// Creates `folder` (with its parents) when missing, then loads its store file, or a default
// store when the file is missing or not a valid store, into the process-wide slot. Fails with the
// file system's message when the folder cannot be created or the file cannot be read as UTF-8;
// the slot is then left as it was. Never creates or writes the store file.
Status init_debug_tracker(const std::string& folder);

// A copy of what the process-wide slot holds (empty until a successful `init_debug_tracker`).
std::optional<DebugTracker> loaded_debug_tracker();

}  // namespace quelvora::debug_tracker
