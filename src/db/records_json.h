// JSON forms of the shared records. Writers put keys in declaration order, write absent values as
// null and never fail. Readers take a whole JSON text (errors end with " at line {} column {}")
// or an already parsed value (an IPC argument); both apply the same rules and return the record
// or the error text, never a partial record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/records.h"
#include "json/node.h"
#include "json/writer.h"

namespace quelvora {

// --- writers: append one record to `out` ---
void serialize_file_record(std::string& out, const FileRecord& r, json::Layout layout);
void serialize_category(std::string& out, const Category& r, json::Layout layout);
void serialize_watched_folder(std::string& out, const WatchedFolder& r, json::Layout layout);
void serialize_activity_log_entry(std::string& out, const ActivityLogEntry& r, json::Layout layout);
void serialize_search_result(std::string& out, const SearchResult& r, json::Layout layout);
void serialize_entities(std::string& out, const Entities& r, json::Layout layout);
void serialize_classification_result(std::string& out, const ClassificationResult& r,
                                     json::Layout layout);
void serialize_agent_action(std::string& out, const AgentAction& r, json::Layout layout);
void serialize_action_filters(std::string& out, const ActionFilters& r, json::Layout layout);
void serialize_file_operation(std::string& out, const FileOperation& r, json::Layout layout);
void serialize_conversation_message(std::string& out, const ConversationMessage& r,
                                    json::Layout layout);
void serialize_conversation_summary(std::string& out, const ConversationSummary& r,
                                    json::Layout layout);
// The transcript file is this in the indented layout.
void serialize_conversation_transcript(std::string& out, const ConversationTranscript& r,
                                       json::Layout layout);

// The same records as values inside a larger document being written.
void write_json(json::Writer& w, const FileRecord& r);
void write_json(json::Writer& w, const FileRecordView& r);
void write_json(json::Writer& w, const FileListEntry& r);
void write_json(json::Writer& w, const Category& r);
void write_json(json::Writer& w, const WatchedFolder& r);
void write_json(json::Writer& w, const ActivityLogEntry& r);
void write_json(json::Writer& w, const SearchResult& r);
void write_json(json::Writer& w, const Entities& r);
void write_json(json::Writer& w, const ClassificationResult& r);
void write_json(json::Writer& w, const AgentAction& r);
void write_json(json::Writer& w, const ActionFilters& r);
void write_json(json::Writer& w, const FileOperation& r);
void write_json(json::Writer& w, const ConversationMessage& r);
void write_json(json::Writer& w, const ConversationSummary& r);
void write_json(json::Writer& w, const ConversationTranscript& r);

// A list of records: an array of their objects, in order.
template <class T>
void write_json(json::Writer& w, const std::vector<T>& list) {
  w.begin_array();
  for (const T& item : list) write_json(w, item);
  w.end_array();
}

// The compact text that goes into `FileRecord::entities`.
std::string entities_to_json(const Entities& r);

// The compact text that goes into `FileRecord::embedding`: each component as the shortest
// 32-bit float, non-finite ones as null; "[]" for no vector.
std::string embedding_to_json(const std::vector<float>& v);
// A stored embedding: one array of numbers (each to the nearest 32-bit float) with only
// whitespace around it; none when the text is anything else.
std::optional<std::vector<float>> read_embedding_json(std::string_view text);

// --- result writers: the compact answer bodies of the commands ---
std::string watched_folders_to_json(const std::vector<WatchedFolder>& v);
std::string file_preview_to_json(const FileRecord& r);
std::string activity_log_to_json(const std::vector<ActivityLogEntry>& v);
std::string file_list_to_json(const std::vector<FileRecord>& v);
std::string search_results_to_json(const std::vector<SearchResult>& v);
std::string categories_to_json(const std::vector<Category>& v);
std::string classification_result_to_json(const ClassificationResult& r);
std::string agent_action_to_json(const AgentAction& r);
std::string saved_summary_to_json(const ConversationSummary& r);
std::string conversation_list_to_json(const std::vector<ConversationSummary>& v);
std::string transcript_to_json(const ConversationTranscript& r);

// --- readers ---
Result<FileRecord> read_file_record_json(std::string_view text);
Result<FileRecord> read_file_record_json(const json::Node& value);
Result<std::vector<FileRecord>> read_file_record_list(std::string_view text);
Result<std::vector<FileRecord>> read_file_record_list(const json::Node& value);

Result<FileOperation> read_file_operation_json(std::string_view text);
Result<FileOperation> read_file_operation_json(const json::Node& value);
Result<std::vector<FileOperation>> read_file_operation_list(std::string_view text);
Result<std::vector<FileOperation>> read_file_operation_list(const json::Node& value);

Result<ActionFilters> read_action_filters_json(std::string_view text);
Result<ActionFilters> read_action_filters_json(const json::Node& value);
// Null gives none.
Result<std::optional<ActionFilters>> deserialize_action_filters(std::string_view text);
Result<std::optional<ActionFilters>> deserialize_action_filters(const json::Node& value);

Result<AgentAction> read_agent_action_json(std::string_view text);
Result<AgentAction> read_agent_action_json(const json::Node& value);
Result<std::optional<AgentAction>> deserialize_agent_action(std::string_view text);
Result<std::optional<AgentAction>> deserialize_agent_action(const json::Node& value);

Result<ConversationMessage> read_conversation_message_json(std::string_view text);
Result<ConversationMessage> read_conversation_message_json(const json::Node& value);
Result<std::vector<ConversationMessage>> read_conversation_message_list(std::string_view text);
Result<std::vector<ConversationMessage>> read_conversation_message_list(const json::Node& value);

Result<ConversationSummary> read_conversation_summary_json(std::string_view text);
Result<ConversationSummary> read_conversation_summary_json(const json::Node& value);
// A transcript file's whole text.
Result<ConversationTranscript> read_conversation_transcript_json(std::string_view text);
Result<ConversationTranscript> read_conversation_transcript_json(const json::Node& value);
Result<SaveConversationRequest> read_save_conversation_request(std::string_view text);
Result<SaveConversationRequest> read_save_conversation_request(const json::Node& value);

// Records the system does not read back itself, read by the same rules (tests, tools).
Result<Category> read_category_json(std::string_view text);
Result<Category> read_category_json(const json::Node& value);
Result<WatchedFolder> read_watched_folder_json(std::string_view text);
Result<WatchedFolder> read_watched_folder_json(const json::Node& value);
Result<ActivityLogEntry> read_activity_log_entry_json(std::string_view text);
Result<ActivityLogEntry> read_activity_log_entry_json(const json::Node& value);
Result<SearchResult> read_search_result_json(std::string_view text);
Result<SearchResult> read_search_result_json(const json::Node& value);
Result<Entities> read_entities_json(std::string_view text);
Result<Entities> read_entities_json(const json::Node& value);
Result<ClassificationResult> read_classification_result_json(std::string_view text);
Result<ClassificationResult> read_classification_result_json(const json::Node& value);

}  // namespace quelvora
