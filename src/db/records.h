// The shared records that travel between the back end, the front end and saved files.
// Their JSON forms live in db/records_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvora {

// One indexed file: one row of `files`.
struct FileRecord {
  int64_t id = 0;
  std::string path;
  std::string filename;
  std::string extension;
  int64_t size_bytes = 0;
  std::optional<std::string> file_hash;
  std::optional<std::string> extracted_text;
  std::optional<std::string> category;
  std::optional<std::string> cluster;
  double confidence = 0.0;
  std::optional<std::string> summary;
  std::optional<std::string> entities;
  std::optional<std::string> embedding;
  std::optional<std::string> document_date;
  std::optional<std::string> date_source;
  std::string indexed_at;
  std::string modified_at;
  bool is_hidden = false;

  bool operator==(const FileRecord&) const = default;
};

// A FileRecord whose texts are borrowed, as a database row being read holds them; its JSON is
// that of the FileRecord with the same values.
struct FileRecordView {
  int64_t id = 0;
  std::string_view path;
  std::string_view filename;
  std::string_view extension;
  int64_t size_bytes = 0;
  std::optional<std::string_view> file_hash;
  std::optional<std::string_view> extracted_text;
  std::optional<std::string_view> category;
  std::optional<std::string_view> cluster;
  double confidence = 0.0;
  std::optional<std::string_view> summary;
  std::optional<std::string_view> entities;
  std::optional<std::string_view> embedding;
  std::optional<std::string_view> document_date;
  std::optional<std::string_view> date_source;
  std::string_view indexed_at;
  std::string_view modified_at;
  bool is_hidden = false;
};

// What the page's own library views read of a FileRecord, in the record's order and under its
// names (the file lists without the text, the hash, the embedding and the times).
struct FileListEntry {
  int64_t id = 0;
  std::string_view path;
  std::string_view filename;
  std::string_view extension;
  int64_t size_bytes = 0;
  std::optional<std::string_view> category;
  std::optional<std::string_view> cluster;
  double confidence = 0.0;
  std::optional<std::string_view> summary;
  std::optional<std::string_view> entities;
  std::optional<std::string_view> document_date;
  bool is_hidden = false;
};

// One category with the number of its visible files.
struct Category {
  int64_t id = 0;
  std::string name;
  bool is_builtin = false;
  bool is_hidden = false;
  std::string color;
  std::string created_at;
  int64_t file_count = 0;

  bool operator==(const Category&) const = default;
};

struct WatchedFolder {
  int64_t id = 0;
  std::string path;
  std::string added_at;

  bool operator==(const WatchedFolder&) const = default;
};

// One row of the activity log; `extra_data` holds the JSON details of a failed operation.
struct ActivityLogEntry {
  int64_t id = 0;
  std::string operation;
  std::optional<int64_t> file_id;
  std::optional<std::string> old_path;
  std::optional<std::string> new_path;
  std::optional<std::string> old_name;
  std::optional<std::string> new_name;
  std::optional<std::string> extra_data;
  bool undone = false;
  std::string created_at;
  std::optional<std::string> batch_id;
  std::optional<std::string> batch_title;

  bool operator==(const ActivityLogEntry&) const = default;
};

// One search hit.
struct SearchResult {
  FileRecord file;
  double score = 0.0;
  std::vector<std::string> match_reasons;

  bool operator==(const SearchResult&) const = default;
};

// What classification found in a document; stored in `FileRecord::entities` as compact JSON.
struct Entities {
  std::optional<std::string> vendor;
  std::optional<std::string> total_amount;
  std::optional<std::string> currency;
  std::vector<std::string> dates;
  std::optional<std::string> invoice_number;
  std::vector<std::string> contract_parties;

  bool operator==(const Entities&) const = default;
};

struct ClassificationResult {
  std::string category;
  std::string cluster;
  std::string cluster_type;
  std::string cluster_source;
  double confidence = 0.0;
  std::string summary;
  Entities entities;

  bool operator==(const ClassificationResult&) const = default;
};

// One file operation the agent proposes and the user may confirm.
struct FileOperation {
  std::string operation;
  int64_t file_id = 0;
  std::string file_path;
  std::optional<std::string> new_path;
  std::optional<std::string> new_name;
  std::string preview;

  bool operator==(const FileOperation&) const = default;
};

// The filters of a search; every field may be absent.
struct ActionFilters {
  std::optional<std::string> category;
  std::optional<std::string> cluster;
  std::optional<int64_t> limit;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> vendor;

  bool operator==(const ActionFilters&) const = default;
};

// The agent's answer to one chat request.
struct AgentAction {
  std::string action_type;
  std::string description;
  std::optional<std::string> search_query;
  bool apply_keyword_filter = false;
  std::vector<FileOperation> file_operations;
  std::optional<ActionFilters> filters;
  std::optional<std::string> response_text;
  std::optional<std::vector<int64_t>> context_file_ids;

  bool operator==(const AgentAction&) const = default;
};

// One chat message; the two camel-case keys are the front end's own.
struct ConversationMessage {
  std::string role;
  std::string text;
  std::string timestamp;
  std::optional<AgentAction> action;
  std::optional<std::vector<FileRecord>> searchResults;
  std::optional<bool> operationDone;

  bool operator==(const ConversationMessage&) const = default;
};

struct ConversationSummary {
  std::string id;
  std::string title;
  std::string file_path;
  std::string created_at;
  std::string updated_at;
  std::string preview;

  bool operator==(const ConversationSummary&) const = default;
};

struct ConversationTranscript {
  ConversationSummary metadata;
  std::vector<ConversationMessage> messages;

  bool operator==(const ConversationTranscript&) const = default;
};

// The `payload` argument of a conversation save; only ever read.
struct SaveConversationRequest {
  std::optional<std::string> conversation_id;
  std::optional<std::string> title;
  std::vector<ConversationMessage> messages;

  bool operator==(const SaveConversationRequest&) const = default;
};

}  // namespace quelvora
