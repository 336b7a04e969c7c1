/*
 * Turns the shared records into JSON text. A write_json overload per record emits one object
 * through a Writer, and records that hold other records call the overloads for those, so a
 * transcript writes its messages and a message its action. The serialize_ functions append one
 * record to a caller's string in the layout asked for, while the _to_json functions return a fresh
 * compact string. The Writer follows the order of calls, so a key is followed by exactly one
 * value, null included, before the next key or the end of the object.
 */
#include "db/records_json.h"

#include "json/number_array.h"
#include "json/value_reader.h"

namespace quelvora {

using json::Layout;
using json::Writer;

namespace {

// One definition of the record's members for the owning and the borrowing form.
template <class R>
void write_file_record(Writer& w, const R& r) {
  // The template relies on FileRecord and FileRecordView having the same member names; a field
  // added to one must be added to the other, here, and to kFileRecord, which the reader uses.
  w.begin_object();
  w.key("id").integer(r.id);
  w.key("path").string(r.path);
  w.key("filename").string(r.filename);
  w.key("extension").string(r.extension);
  w.key("size_bytes").integer(r.size_bytes);
  w.key("file_hash").optional_string(r.file_hash);
  w.key("extracted_text").optional_string(r.extracted_text);
  w.key("category").optional_string(r.category);
  w.key("cluster").optional_string(r.cluster);
  w.key("confidence").number(r.confidence);
  w.key("summary").optional_string(r.summary);
  // The entities and the embedding are themselves JSON texts, but go out as strings: a front end
  // that wants their content parses them a second time.
  w.key("entities").optional_string(r.entities);
  w.key("embedding").optional_string(r.embedding);
  w.key("document_date").optional_string(r.document_date);
  w.key("date_source").optional_string(r.date_source);
  w.key("indexed_at").string(r.indexed_at);
  w.key("modified_at").string(r.modified_at);
  w.key("is_hidden").boolean(r.is_hidden);
  w.end_object();
}

}  // namespace

// Both overloads go through the one template, so a row written straight from the database and the
// same row copied into a FileRecord give the same text.
void write_json(Writer& w, const FileRecord& r) { write_file_record(w, r); }
void write_json(Writer& w, const FileRecordView& r) { write_file_record(w, r); }

// Twelve of the record's eighteen keys. The hash, text, embedding, date source and the two times
// are left out altogether, not written as null.
void write_json(Writer& w, const FileListEntry& r) {
  w.begin_object();
  w.key("id").integer(r.id);
  w.key("path").string(r.path);
  w.key("filename").string(r.filename);
  w.key("extension").string(r.extension);
  w.key("size_bytes").integer(r.size_bytes);
  w.key("category").optional_string(r.category);
  w.key("cluster").optional_string(r.cluster);
  w.key("confidence").number(r.confidence);
  w.key("summary").optional_string(r.summary);
  w.key("entities").optional_string(r.entities);
  w.key("document_date").optional_string(r.document_date);
  w.key("is_hidden").boolean(r.is_hidden);
  w.end_object();
}

void write_json(Writer& w, const Category& r) {
  w.begin_object();
  w.key("id").integer(r.id);
  w.key("name").string(r.name);
  w.key("is_builtin").boolean(r.is_builtin);
  w.key("is_hidden").boolean(r.is_hidden);
  w.key("color").string(r.color);
  w.key("created_at").string(r.created_at);
  w.key("file_count").integer(r.file_count);
  w.end_object();
}

void write_json(Writer& w, const WatchedFolder& r) {
  w.begin_object();
  w.key("id").integer(r.id);
  w.key("path").string(r.path);
  w.key("added_at").string(r.added_at);
  w.end_object();
}

// The optional members keep their keys when absent, so an entry has the same twelve keys whatever
// the operation was.
void write_json(Writer& w, const ActivityLogEntry& r) {
  w.begin_object();
  w.key("id").integer(r.id);
  w.key("operation").string(r.operation);
  w.key("file_id").optional_integer(r.file_id);
  w.key("old_path").optional_string(r.old_path);
  w.key("new_path").optional_string(r.new_path);
  w.key("old_name").optional_string(r.old_name);
  w.key("new_name").optional_string(r.new_name);
  w.key("extra_data").optional_string(r.extra_data);
  w.key("undone").boolean(r.undone);
  w.key("created_at").string(r.created_at);
  w.key("batch_id").optional_string(r.batch_id);
  w.key("batch_title").optional_string(r.batch_title);
  w.end_object();
}

void write_json(Writer& w, const SearchResult& r) {
  w.begin_object();
  // The key is written alone because its value is a whole object, which the nested call supplies.
  // The full record goes in, extracted text and embedding too, which is why search answers can
  // grow large.
  w.key("file");
  write_json(w, r.file);
  w.key("score").number(r.score);
  w.key("match_reasons").string_list(r.match_reasons);
  w.end_object();
}

void write_json(Writer& w, const Entities& r) {
  w.begin_object();
  w.key("vendor").optional_string(r.vendor);
  w.key("total_amount").optional_string(r.total_amount);
  w.key("currency").optional_string(r.currency);
  w.key("dates").string_list(r.dates);
  w.key("invoice_number").optional_string(r.invoice_number);
  w.key("contract_parties").string_list(r.contract_parties);
  w.end_object();
}

void write_json(Writer& w, const ClassificationResult& r) {
  w.begin_object();
  w.key("category").string(r.category);
  w.key("cluster").string(r.cluster);
  w.key("cluster_type").string(r.cluster_type);
  w.key("cluster_source").string(r.cluster_source);
  w.key("confidence").number(r.confidence);
  w.key("summary").string(r.summary);
  // Here the entities are a nested object, unlike the string of the same name in a file record.
  w.key("entities");
  write_json(w, r.entities);
  w.end_object();
}

void write_json(Writer& w, const FileOperation& r) {
  w.begin_object();
  w.key("operation").string(r.operation);
  w.key("file_id").integer(r.file_id);
  w.key("file_path").string(r.file_path);
  w.key("new_path").optional_string(r.new_path);
  w.key("new_name").optional_string(r.new_name);
  w.key("preview").string(r.preview);
  w.end_object();
}

void write_json(Writer& w, const ActionFilters& r) {
  w.begin_object();
  w.key("category").optional_string(r.category);
  w.key("cluster").optional_string(r.cluster);
  w.key("limit").optional_integer(r.limit);
  w.key("date_from").optional_string(r.date_from);
  w.key("date_to").optional_string(r.date_to);
  w.key("vendor").optional_string(r.vendor);
  w.end_object();
}

namespace {

// Called right after a key, so the absent case must still write something: without the null the
// key would have no value.
template <class T>
void write_optional(Writer& w, const std::optional<T>& v) {
  if (v) {
    write_json(w, *v);
  } else {
    w.null();
  }
}

// Keeps an absent list apart from an empty one: no list gives null, a list with no items gives [].
template <class T>
void write_optional_list(Writer& w, const std::optional<std::vector<T>>& v) {
  if (v) {
    write_json(w, *v);
  } else {
    w.null();
  }
}

// Ids need their own loop, as the list template calls write_json on each item and there is no
// overload for a bare integer. Ids 3 and 7 give [3,7] in the compact layout, an empty list [], an
// absent one null.
void write_ids(Writer& w, const std::optional<std::vector<int64_t>>& v) {
  if (!v) return w.null();
  w.begin_array();
  for (int64_t id : *v) w.integer(id);
  w.end_array();
}

// Adds to the end of `out` without clearing it, so a caller can put a record after text it already
// has.
template <class T>
void append_record(std::string& out, const T& r, Layout layout) {
  Writer w(out, layout);
  write_json(w, r);
}

template <class T>
std::string compact(const T& r) {
  std::string out;
  append_record(out, r, Layout::kCompact);
  return out;
}

// Like compact, but the items go through the list template, so an empty vector gives [] and not an
// empty string.
template <class T>
std::string compact_list(const std::vector<T>& v) {
  std::string out;
  Writer w(out, Layout::kCompact);
  write_json(w, v);
  return out;
}

}  // namespace

void write_json(Writer& w, const AgentAction& r) {
  w.begin_object();
  w.key("action_type").string(r.action_type);
  w.key("description").string(r.description);
  w.key("search_query").optional_string(r.search_query);
  w.key("apply_keyword_filter").boolean(r.apply_keyword_filter);
  w.key("file_operations");
  write_json(w, r.file_operations);
  // Absent filters are null; filters that are present but set nothing are an object of six nulls.
  // A reader can tell the two apart.
  w.key("filters");
  write_optional(w, r.filters);
  w.key("response_text").optional_string(r.response_text);
  w.key("context_file_ids");
  write_ids(w, r.context_file_ids);
  w.end_object();
}

// The key spellings, camel case included, must match those in kConversationMessage, or a saved
// transcript would not read back.
void write_json(Writer& w, const ConversationMessage& r) {
  w.begin_object();
  w.key("role").string(r.role);
  w.key("text").string(r.text);
  w.key("timestamp").string(r.timestamp);
  w.key("action");
  write_optional(w, r.action);
  w.key("searchResults");
  write_optional_list(w, r.searchResults);
  // Three states: true, false, and null when the message has no such flag.
  w.key("operationDone").optional_boolean(r.operationDone);
  w.end_object();
}

void write_json(Writer& w, const ConversationSummary& r) {
  w.begin_object();
  w.key("id").string(r.id);
  w.key("title").string(r.title);
  w.key("file_path").string(r.file_path);
  w.key("created_at").string(r.created_at);
  w.key("updated_at").string(r.updated_at);
  w.key("preview").string(r.preview);
  w.end_object();
}

void write_json(Writer& w, const ConversationTranscript& r) {
  w.begin_object();
  w.key("metadata");
  write_json(w, r.metadata);
  w.key("messages");
  write_json(w, r.messages);
  w.end_object();
}

// The serialize_ functions give callers in other files an ordinary function per record, since the
// append_record template is visible only here.
void serialize_file_record(std::string& out, const FileRecord& r, Layout l) {
  append_record(out, r, l);
}
void serialize_category(std::string& out, const Category& r, Layout l) { append_record(out, r, l); }
void serialize_watched_folder(std::string& out, const WatchedFolder& r, Layout l) {
  append_record(out, r, l);
}
void serialize_activity_log_entry(std::string& out, const ActivityLogEntry& r, Layout l) {
  append_record(out, r, l);
}
void serialize_search_result(std::string& out, const SearchResult& r, Layout l) {
  append_record(out, r, l);
}
void serialize_entities(std::string& out, const Entities& r, Layout l) { append_record(out, r, l); }
void serialize_classification_result(std::string& out, const ClassificationResult& r, Layout l) {
  append_record(out, r, l);
}
void serialize_agent_action(std::string& out, const AgentAction& r, Layout l) {
  append_record(out, r, l);
}
void serialize_action_filters(std::string& out, const ActionFilters& r, Layout l) {
  append_record(out, r, l);
}
void serialize_file_operation(std::string& out, const FileOperation& r, Layout l) {
  append_record(out, r, l);
}
void serialize_conversation_message(std::string& out, const ConversationMessage& r, Layout l) {
  append_record(out, r, l);
}
void serialize_conversation_summary(std::string& out, const ConversationSummary& r, Layout l) {
  append_record(out, r, l);
}
void serialize_conversation_transcript(std::string& out, const ConversationTranscript& r,
                                       Layout l) {
  append_record(out, r, l);
}

// The result is stored as text in a file record, whose writer then escapes its quotes like those
// of any other string.
std::string entities_to_json(const Entities& r) { return compact(r); }

std::string embedding_to_json(const std::vector<float>& v) {
  std::string out;
  Writer w(out, Layout::kCompact);
  w.begin_array();
  // Written at 32-bit precision: 0.1f comes out as 0.1, where widening it to a double first would
  // give 0.10000000149011612 and a much longer text for a long vector.
  for (float f : v) w.number32(f);
  w.end_array();
  return out;
}

// Answers only with a vector or none, without the error text that the record readers give.
std::optional<std::vector<float>> read_embedding_json(std::string_view text) {
  return json::read_number_array_f32(text);
}

std::string watched_folders_to_json(const std::vector<WatchedFolder>& v) { return compact_list(v); }
std::string file_preview_to_json(const FileRecord& r) { return compact(r); }
std::string activity_log_to_json(const std::vector<ActivityLogEntry>& v) { return compact_list(v); }
// Takes full records, so each file's text and embedding are in the answer; FileListEntry is the
// lighter form.
std::string file_list_to_json(const std::vector<FileRecord>& v) { return compact_list(v); }
namespace {

// The answer's size when no text needs escaping, keys and numbers included: a search answer of a
// megabyte then grows in one step instead of a dozen, each on fresh memory.
std::size_t unescaped_size(const SearchResult& r) {
  const FileRecord& f = r.file;
  // The 512 covers what is not text: the file's eighteen keys with their quotes, colons and commas
  // take about 230 bytes, and the rest is for numbers, the quotes around texts, nulls, and the
  // outer score and reasons keys.
  std::size_t size = 512 + f.path.size() + f.filename.size() + f.extension.size() +
                     f.indexed_at.size() + f.modified_at.size();
  // Loops over pointers so that the texts, which may be long, are measured without being copied.
  for (const auto* t : {&f.file_hash, &f.extracted_text, &f.category, &f.cluster, &f.summary,
                        &f.entities, &f.embedding, &f.document_date, &f.date_source}) {
    // An absent text adds nothing here; its four-letter null comes out of the 512.
    if (*t) size += (*t)->size();
  }
  // Three more for the two quotes and a comma: reasons of 4 and 6 letters count as 7 + 9 = 16.
  for (const auto& reason : r.match_reasons) size += reason.size() + 3;
  return size;
}

}  // namespace

std::string search_results_to_json(const std::vector<SearchResult>& v) {
  // The two brackets of the array, which is all there is when nothing was found.
  std::size_t size = 2;
  for (const auto& r : v) size += unescaped_size(r);
  std::string out;
  // Only an estimate: texts with many quotes or line breaks escape to more than this, and the
  // string then grows as usual with the same result. It has to come before the writing to save
  // anything.
  out.reserve(size);
  Writer w(out, Layout::kCompact);
  write_json(w, v);
  return out;
}
std::string categories_to_json(const std::vector<Category>& v) { return compact_list(v); }
std::string classification_result_to_json(const ClassificationResult& r) { return compact(r); }
std::string agent_action_to_json(const AgentAction& r) { return compact(r); }
std::string saved_summary_to_json(const ConversationSummary& r) { return compact(r); }
std::string conversation_list_to_json(const std::vector<ConversationSummary>& v) {
  return compact_list(v);
}
// Compact, for an answer to the front end; the transcript file uses
// serialize_conversation_transcript with the indented layout.
std::string transcript_to_json(const ConversationTranscript& r) { return compact(r); }

}  // namespace quelvora
