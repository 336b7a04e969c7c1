// Record readers: one field table per record, read by the shared object/array-form rules.
#include "db/records_json.h"
#include "json/value_reader.h"

namespace quelvora {
namespace json {

// Every record nests through ValueReader; declared up front so that lists and optionals of
// records instantiate against these and not the undefined primary template.
#define QV_RECORD_READER(R)                                       \
  template <>                                                     \
  struct ValueReader<R> {                                         \
    static Result<R> read(const Node& v, const ReadContext& ctx); \
  }
// Only declared here; the bodies come from QV_RECORD_READ further down, once the field tables
// exist. A new record needs a line here, a table and a line there, and a QV_READERS line if it is
// to be read from outside.
QV_RECORD_READER(FileRecord);
QV_RECORD_READER(Category);
QV_RECORD_READER(WatchedFolder);
QV_RECORD_READER(ActivityLogEntry);
// A search result holds a FileRecord, so its table needs that record's reader to be declared by
// then. The language requires a specialization to be declared before the first use that would
// instantiate it.
QV_RECORD_READER(SearchResult);
QV_RECORD_READER(Entities);
QV_RECORD_READER(ClassificationResult);
QV_RECORD_READER(FileOperation);
QV_RECORD_READER(ActionFilters);
QV_RECORD_READER(AgentAction);
QV_RECORD_READER(ConversationMessage);
QV_RECORD_READER(ConversationSummary);
QV_RECORD_READER(ConversationTranscript);
// Has a reader but no writer, as the request only comes in.
QV_RECORD_READER(SaveConversationRequest);
#undef QV_RECORD_READER

}  // namespace json

namespace {

using json::field;
using json::RecordSpec;

// Each field pairs a member with its key. The member pointer is a template argument, so the
// member's type settles how the value is read: an int64_t, a string, an optional. The number 18
// stands both in the type and in the second text, and the compiler does not compare them, so a new
// field means changing both.
const RecordSpec<FileRecord, 18> kFileRecord{
    "struct FileRecord",
    "struct FileRecord with 18 elements",
    {{field<&FileRecord::id>("id"), field<&FileRecord::path>("path"),
      field<&FileRecord::filename>("filename"), field<&FileRecord::extension>("extension"),
      field<&FileRecord::size_bytes>("size_bytes"), field<&FileRecord::file_hash>("file_hash"),
      field<&FileRecord::extracted_text>("extracted_text"),
      field<&FileRecord::category>("category"), field<&FileRecord::cluster>("cluster"),
      field<&FileRecord::confidence>("confidence"), field<&FileRecord::summary>("summary"),
      field<&FileRecord::entities>("entities"), field<&FileRecord::embedding>("embedding"),
      field<&FileRecord::document_date>("document_date"),
      field<&FileRecord::date_source>("date_source"), field<&FileRecord::indexed_at>("indexed_at"),
      field<&FileRecord::modified_at>("modified_at"), field<&FileRecord::is_hidden>("is_hidden")}}};

// The keys are plain strings that nothing ties to the member names or to the writer. Two swapped
// keys on members of one type, such as name and color, would compile and fill the wrong members.
const RecordSpec<Category, 7> kCategory{
    "struct Category",
    "struct Category with 7 elements",
    {{field<&Category::id>("id"), field<&Category::name>("name"),
      field<&Category::is_builtin>("is_builtin"), field<&Category::is_hidden>("is_hidden"),
      field<&Category::color>("color"), field<&Category::created_at>("created_at"),
      field<&Category::file_count>("file_count")}}};

// Fields stand in the struct's declaration order, which is also the writer's; keep the three in
// step.
const RecordSpec<WatchedFolder, 3> kWatchedFolder{
    "struct WatchedFolder",
    "struct WatchedFolder with 3 elements",
    {{field<&WatchedFolder::id>("id"), field<&WatchedFolder::path>("path"),
      field<&WatchedFolder::added_at>("added_at")}}};

// Seven of the twelve members are optional and can take the null that the writer puts for an
// absent value.
const RecordSpec<ActivityLogEntry, 12> kActivityLogEntry{
    "struct ActivityLogEntry",
    "struct ActivityLogEntry with 12 elements",
    {{field<&ActivityLogEntry::id>("id"), field<&ActivityLogEntry::operation>("operation"),
      field<&ActivityLogEntry::file_id>("file_id"), field<&ActivityLogEntry::old_path>("old_path"),
      field<&ActivityLogEntry::new_path>("new_path"),
      field<&ActivityLogEntry::old_name>("old_name"),
      field<&ActivityLogEntry::new_name>("new_name"),
      field<&ActivityLogEntry::extra_data>("extra_data"),
      field<&ActivityLogEntry::undone>("undone"),
      field<&ActivityLogEntry::created_at>("created_at"),
      field<&ActivityLogEntry::batch_id>("batch_id"),
      field<&ActivityLogEntry::batch_title>("batch_title")}}};

// The file is read by kFileRecord through its ValueReader, so a change to that table changes what
// a search result accepts.
const RecordSpec<SearchResult, 3> kSearchResult{
    "struct SearchResult",
    "struct SearchResult with 3 elements",
    {{field<&SearchResult::file>("file"), field<&SearchResult::score>("score"),
      field<&SearchResult::match_reasons>("match_reasons")}}};

// Used for entities given as an object of their own. A file record's entities member is a string,
// so reading a file record does not parse that text or come through this table.
const RecordSpec<Entities, 6> kEntities{
    "struct Entities",
    "struct Entities with 6 elements",
    {{field<&Entities::vendor>("vendor"), field<&Entities::total_amount>("total_amount"),
      field<&Entities::currency>("currency"), field<&Entities::dates>("dates"),
      field<&Entities::invoice_number>("invoice_number"),
      field<&Entities::contract_parties>("contract_parties")}}};

// The last field is of type Entities and goes through kEntities, where a file record keeps the
// same information as text.
const RecordSpec<ClassificationResult, 7> kClassificationResult{
    "struct ClassificationResult",
    "struct ClassificationResult with 7 elements",
    {{field<&ClassificationResult::category>("category"),
      field<&ClassificationResult::cluster>("cluster"),
      field<&ClassificationResult::cluster_type>("cluster_type"),
      field<&ClassificationResult::cluster_source>("cluster_source"),
      field<&ClassificationResult::confidence>("confidence"),
      field<&ClassificationResult::summary>("summary"),
      field<&ClassificationResult::entities>("entities")}}};

// The operation is read as free text: the table does not limit it to known names, so code that
// acts on it has to handle an unknown one.
const RecordSpec<FileOperation, 6> kFileOperation{
    "struct FileOperation",
    "struct FileOperation with 6 elements",
    {{field<&FileOperation::operation>("operation"), field<&FileOperation::file_id>("file_id"),
      field<&FileOperation::file_path>("file_path"), field<&FileOperation::new_path>("new_path"),
      field<&FileOperation::new_name>("new_name"), field<&FileOperation::preview>("preview")}}};

// All six members are optional, so filters that set nothing are still a value, distinct from
// having no filters at all.
const RecordSpec<ActionFilters, 6> kActionFilters{
    "struct ActionFilters",
    "struct ActionFilters with 6 elements",
    {{field<&ActionFilters::category>("category"), field<&ActionFilters::cluster>("cluster"),
      field<&ActionFilters::limit>("limit"), field<&ActionFilters::date_from>("date_from"),
      field<&ActionFilters::date_to>("date_to"), field<&ActionFilters::vendor>("vendor")}}};

// Brings in two other tables: kFileOperation for each item of the list, and kActionFilters when
// filters are present.
const RecordSpec<AgentAction, 8> kAgentAction{
    "struct AgentAction",
    "struct AgentAction with 8 elements",
    {{field<&AgentAction::action_type>("action_type"),
      field<&AgentAction::description>("description"),
      field<&AgentAction::search_query>("search_query"),
      field<&AgentAction::apply_keyword_filter>("apply_keyword_filter"),
      field<&AgentAction::file_operations>("file_operations"),
      field<&AgentAction::filters>("filters"), field<&AgentAction::response_text>("response_text"),
      field<&AgentAction::context_file_ids>("context_file_ids")}}};

// The deepest nesting starts here: a message may hold an action, with its operations and filters,
// and a list of whole file records. The searchResults and operationDone keys keep the front end's
// spelling.
const RecordSpec<ConversationMessage, 6> kConversationMessage{
    "struct ConversationMessage",
    "struct ConversationMessage with 6 elements",
    {{field<&ConversationMessage::role>("role"), field<&ConversationMessage::text>("text"),
      field<&ConversationMessage::timestamp>("timestamp"),
      field<&ConversationMessage::action>("action"),
      field<&ConversationMessage::searchResults>("searchResults"),
      field<&ConversationMessage::operationDone>("operationDone")}}};

// Read both by itself and as the metadata of a transcript.
const RecordSpec<ConversationSummary, 6> kConversationSummary{
    "struct ConversationSummary",
    "struct ConversationSummary with 6 elements",
    {{field<&ConversationSummary::id>("id"), field<&ConversationSummary::title>("title"),
      field<&ConversationSummary::file_path>("file_path"),
      field<&ConversationSummary::created_at>("created_at"),
      field<&ConversationSummary::updated_at>("updated_at"),
      field<&ConversationSummary::preview>("preview")}}};

// Only two fields, but through them a whole saved conversation is read; as either fails, so does
// the transcript, since no partial record is returned.
const RecordSpec<ConversationTranscript, 2> kConversationTranscript{
    "struct ConversationTranscript",
    "struct ConversationTranscript with 2 elements",
    {{field<&ConversationTranscript::metadata>("metadata"),
      field<&ConversationTranscript::messages>("messages")}}};

// The id and title may be absent, while the messages are a plain vector of the type a transcript
// holds, read by the same rules.
const RecordSpec<SaveConversationRequest, 3> kSaveConversationRequest{
    "struct SaveConversationRequest",
    "struct SaveConversationRequest with 3 elements",
    {{field<&SaveConversationRequest::conversation_id>("conversation_id"),
      field<&SaveConversationRequest::title>("title"),
      field<&SaveConversationRequest::messages>("messages")}}};

// Shared by the readers of already parsed values. Such a value has no text behind it, so its
// errors have no line and column to name.
const json::ReadContext kValue(json::Source::kValue);

// T may also be a vector or an optional of a record; the general readers for those then call the
// record's own one for what is inside.
template <class T>
Result<T> from_value(const json::Node& v) {
  return json::ValueReader<T>::read(v, kValue);
}

// Parses first, then runs the same ValueReader as from_value, which is what keeps the rules equal
// for both kinds of input.
template <class T>
Result<T> from_text(std::string_view text) {
  return json::read_text<T>(text, [](const json::Node& v, const json::ReadContext& ctx) {
    // Passes on the context that read_text hands over, not kValue: this one belongs to a text,
    // whose errors carry a position.
    return json::ValueReader<T>::read(v, ctx);
  });
}

}  // namespace

namespace json {

// Stands after the tables because each body names its table. It is back in namespace json, where
// the specializations were declared, and still finds the tables in the enclosing namespace.
#define QV_RECORD_READ(R, spec)                                           \
  Result<R> ValueReader<R>::read(const Node& v, const ReadContext& ctx) { \
    return read_record(v, spec, ctx);                                     \
  }
// Type and table are paired by hand, one line for each reader declared at the top; a declared
// reader without its line here would fail at link time once used.
QV_RECORD_READ(FileRecord, kFileRecord)
QV_RECORD_READ(Category, kCategory)
QV_RECORD_READ(WatchedFolder, kWatchedFolder)
QV_RECORD_READ(ActivityLogEntry, kActivityLogEntry)
QV_RECORD_READ(SearchResult, kSearchResult)
QV_RECORD_READ(Entities, kEntities)
QV_RECORD_READ(ClassificationResult, kClassificationResult)
QV_RECORD_READ(FileOperation, kFileOperation)
QV_RECORD_READ(ActionFilters, kActionFilters)
QV_RECORD_READ(AgentAction, kAgentAction)
QV_RECORD_READ(ConversationMessage, kConversationMessage)
QV_RECORD_READ(ConversationSummary, kConversationSummary)
QV_RECORD_READ(ConversationTranscript, kConversationTranscript)
QV_RECORD_READ(SaveConversationRequest, kSaveConversationRequest)
#undef QV_RECORD_READ

}  // namespace json

// Each public reader in both input kinds.
#define QV_READERS(name, T)                                            \
  Result<T> name(std::string_view text) { return from_text<T>(text); } \
  Result<T> name(const json::Node& value) { return from_value<T>(value); }
// Each line defines two overloads, one for a text and one for a parsed value, and must match the
// pair declared in the header. The lines with a vector or an optional need no table of their own.
// The two deserialize_ readers take the same records as their read_ counterparts but turn null
// into an empty optional, which is a success and not an error.
QV_READERS(read_file_record_json, FileRecord)
QV_READERS(read_file_record_list, std::vector<FileRecord>)
QV_READERS(read_file_operation_json, FileOperation)
QV_READERS(read_file_operation_list, std::vector<FileOperation>)
QV_READERS(read_action_filters_json, ActionFilters)
QV_READERS(deserialize_action_filters, std::optional<ActionFilters>)
QV_READERS(read_agent_action_json, AgentAction)
QV_READERS(deserialize_agent_action, std::optional<AgentAction>)
QV_READERS(read_conversation_message_json, ConversationMessage)
QV_READERS(read_conversation_message_list, std::vector<ConversationMessage>)
QV_READERS(read_conversation_summary_json, ConversationSummary)
QV_READERS(read_conversation_transcript_json, ConversationTranscript)
QV_READERS(read_save_conversation_request, SaveConversationRequest)
QV_READERS(read_category_json, Category)
QV_READERS(read_watched_folder_json, WatchedFolder)
QV_READERS(read_activity_log_entry_json, ActivityLogEntry)
QV_READERS(read_search_result_json, SearchResult)
QV_READERS(read_entities_json, Entities)
QV_READERS(read_classification_result_json, ClassificationResult)
#undef QV_READERS

}  // namespace quelvora
