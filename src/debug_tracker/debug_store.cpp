/*
 * Loads a stored JSON database into typed records and keeps the result in one mutex-guarded slot
 * for the whole process. init_debug_tracker reads the file and checks its bytes,
 * parse_debug_database turns the text into a DebugDatabase, and loaded_debug_tracker hands out
 * copies of what was kept. Parsing is driven by tables: a RecordSpec binds JSON keys to struct
 * members, and a ValueReader specialisation passes its table to read_record. The specialisations
 * are declared first, the tables follow, and the definitions that use them come last.
 */
#include "debug_tracker/debug_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "json/value_reader.h"
#include "platform/own_file.h"
#include "platform/paths.h"
#include "text/time_format.h"
#include "text/unicode.h"

namespace quelvora {
namespace json {

// Declares a reader without defining it. An explicit specialisation must be declared before
// anything would instantiate the template for that type, so a new record type needs its line here
// as well as a table and a definition at the end. The semicolon comes from the place of use.
#define QV_STORE_READER(R)                                        \
  template <>                                                     \
  struct ValueReader<R> {                                         \
    static Result<R> read(const Node& v, const ReadContext& ctx); \
  }
QV_STORE_READER(ExtractionData);
QV_STORE_READER(debug_tracker::AiRequestData);
QV_STORE_READER(debug_tracker::AiResponseData);
QV_STORE_READER(debug_tracker::ClassificationData);
QV_STORE_READER(debug_tracker::FileProcessingRecord);
QV_STORE_READER(debug_tracker::ProcessingStats);
QV_STORE_READER(debug_tracker::CommonIssue);
QV_STORE_READER(debug_tracker::CategoryStats);
QV_STORE_READER(debug_tracker::AiPerformance);
QV_STORE_READER(debug_tracker::DebugDatabase);
#undef QV_STORE_READER

}  // namespace json

namespace debug_tracker {

namespace {

using json::field;
using json::RecordSpec;

// The store's counts are 64-bit on disk whatever size_t is here.
struct ExtractionFields {
  std::string method_used;
  std::uint64_t text_length = 0;
  std::string text_preview;
  std::uint64_t extraction_time_ms = 0;
  bool garbage_detected = false;
  double garbage_ratio = 0.0;
  bool ocr_used = false;
  bool ocr_success = false;
};

// The record's size stands in three places that must change together: the template argument, the
// number in the second text and the list of fields. The list's order counts too, since values in
// the array form carry no names. ExtractionData's extraction_error has no entry here, so a record
// read from the store leaves it empty.
const RecordSpec<ExtractionFields, 8> kExtraction{
    "struct ExtractionData",
    "struct ExtractionData with 8 elements",
    {{field<&ExtractionFields::method_used>("method_used"),
      field<&ExtractionFields::text_length>("text_length"),
      field<&ExtractionFields::text_preview>("text_preview"),
      field<&ExtractionFields::extraction_time_ms>("extraction_time_ms"),
      field<&ExtractionFields::garbage_detected>("garbage_detected"),
      field<&ExtractionFields::garbage_ratio>("garbage_ratio"),
      field<&ExtractionFields::ocr_used>("ocr_used"),
      field<&ExtractionFields::ocr_success>("ocr_success")}}};

const RecordSpec<AiRequestData, 4> kAiRequest{
    "struct AiRequestData",
    "struct AiRequestData with 4 elements",
    {{field<&AiRequestData::system_prompt>("system_prompt"),
      field<&AiRequestData::user_message>("user_message"),
      field<&AiRequestData::extracted_text_length>("extracted_text_length"),
      field<&AiRequestData::text_sent_to_ai>("text_sent_to_ai")}}};

const RecordSpec<AiResponseData, 4> kAiResponse{
    "struct AiResponseData",
    "struct AiResponseData with 4 elements",
    {{field<&AiResponseData::raw_response>("raw_response"),
      field<&AiResponseData::parsed_successfully>("parsed_successfully"),
      field<&AiResponseData::parse_error>("parse_error"),
      field<&AiResponseData::response_time_ms>("response_time_ms")}}};

// The values of entities are json::Node, so they stay parsed nodes and are not bound to a fixed
// type as the other members are.
const RecordSpec<ClassificationData, 7> kClassification{
    "struct ClassificationData",
    "struct ClassificationData with 7 elements",
    {{field<&ClassificationData::category>("category"),
      field<&ClassificationData::cluster>("cluster"),
      field<&ClassificationData::confidence>("confidence"),
      field<&ClassificationData::summary>("summary"),
      field<&ClassificationData::entities>("entities"),
      field<&ClassificationData::ai_suggested_folder>("ai_suggested_folder"),
      field<&ClassificationData::ai_suggested_filename>("ai_suggested_filename")}}};

// Four members are records with tables of their own above; extraction is the one whose table is
// bound to ExtractionFields instead of the member's own type.
const RecordSpec<FileProcessingRecord, 13> kFileProcessing{
    "struct FileProcessingRecord",
    "struct FileProcessingRecord with 13 elements",
    {{field<&FileProcessingRecord::id>("id"), field<&FileProcessingRecord::timestamp>("timestamp"),
      field<&FileProcessingRecord::file_path>("file_path"),
      field<&FileProcessingRecord::file_name>("file_name"),
      field<&FileProcessingRecord::file_type>("file_type"),
      field<&FileProcessingRecord::file_size>("file_size"),
      field<&FileProcessingRecord::processing_stage>("processing_stage"),
      field<&FileProcessingRecord::extraction>("extraction"),
      field<&FileProcessingRecord::ai_request>("ai_request"),
      field<&FileProcessingRecord::ai_response>("ai_response"),
      field<&FileProcessingRecord::classification>("classification"),
      field<&FileProcessingRecord::errors>("errors"),
      field<&FileProcessingRecord::warnings>("warnings")}}};

// These counters are taken as the file gives them; nothing here derives them from files_processed
// or compares the two.
const RecordSpec<ProcessingStats, 5> kStats{
    "struct ProcessingStats",
    "struct ProcessingStats with 5 elements",
    {{field<&ProcessingStats::total_files>("total_files"),
      field<&ProcessingStats::successful_extractions>("successful_extractions"),
      field<&ProcessingStats::failed_extractions>("failed_extractions"),
      field<&ProcessingStats::successful_classifications>("successful_classifications"),
      field<&ProcessingStats::failed_classifications>("failed_classifications")}}};

const RecordSpec<CommonIssue, 4> kIssue{"struct CommonIssue",
                                        "struct CommonIssue with 4 elements",
                                        {{field<&CommonIssue::issue_type>("issue_type"),
                                          field<&CommonIssue::description>("description"),
                                          field<&CommonIssue::affected_files>("affected_files"),
                                          field<&CommonIssue::solution>("solution")}}};

const RecordSpec<CategoryStats, 3> kCategoryStats{
    "struct CategoryStats",
    "struct CategoryStats with 3 elements",
    {{field<&CategoryStats::count>("count"),
      field<&CategoryStats::avg_confidence>("avg_confidence"),
      field<&CategoryStats::files>("files")}}};

const RecordSpec<AiPerformance, 2> kPerformance{
    "struct AiPerformance",
    "struct AiPerformance with 2 elements",
    {{field<&AiPerformance::category_accuracy>("category_accuracy"),
      field<&AiPerformance::confidence_distribution>("confidence_distribution")}}};

const RecordSpec<DebugDatabase, 7> kDatabase{
    "struct DebugDatabase",
    "struct DebugDatabase with 7 elements",
    {{field<&DebugDatabase::description>("description"), field<&DebugDatabase::created>("created"),
      field<&DebugDatabase::version>("version"),
      field<&DebugDatabase::files_processed>("files_processed"),
      field<&DebugDatabase::processing_stats>("processing_stats"),
      field<&DebugDatabase::common_issues>("common_issues"),
      field<&DebugDatabase::ai_performance>("ai_performance")}}};

// The one process-wide store, filled once at start-up.
struct Slot {
  std::mutex mutex;
  // Empty until a load succeeds. A loaded default store is a different state: it has a value, with
  // empty lists inside.
  std::optional<DebugTracker> tracker;
};

// The function-local static is built on the first call, and the language guarantees a single
// construction even when several threads arrive together.
Slot& slot() {
  static Slot s;
  return s;
}

// Nothing writes the store, so anything this large is not one; the load refuses it rather than
// holding it.
constexpr std::size_t kMaxStoreBytes = 64u << 20;

}  // namespace

// The creation time is taken at the call. As init_debug_tracker does not save the default, a start
// that again finds no file makes a new one with a later time.
DebugDatabase default_debug_database() {
  DebugDatabase db;
  db.description = "Quelvora - File Processing Metadata & Debugging Data";
  db.created = text::format_rfc3339(std::chrono::system_clock::now());
  db.version = "1.0";
  return db;
}

Result<DebugDatabase> parse_debug_database(std::string_view text) {
  return json::read_text<DebugDatabase>(text, [](const json::Node& v, const json::ReadContext& c) {
    return json::ValueReader<DebugDatabase>::read(v, c);
  });
}

// All early returns come before the lock is taken, which is what leaves the slot untouched on
// failure.
Status init_debug_tracker(const std::string& folder) {
  const std::string file_path = folder + "/file_metadata.json";
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    if (Status made = platform::create_private_dirs(folder); !made) return made;
  }
  DebugDatabase database;
  auto bytes = platform::read_own_file(file_path, kMaxStoreBytes);
  // A missing file is the one read error that leads to a default store. Any other, such as a file
  // over the size limit, is returned, so a store that exists but cannot be read is not taken for
  // an absent one.
  if (!bytes && platform::is_absent(bytes.error())) {
    database = default_debug_database();
  } else {
    if (!bytes) return bytes.error();
    // Reading as text refuses bytes that are not UTF-8, as a failed read, not a bad store.
    if (!text::is_valid_utf8(*bytes)) {
      return make_error("stream did not contain valid UTF-8");
    }
    // The parse error is dropped here: a file holding just {} is valid UTF-8 but lacks the
    // required fields, so the default store is loaded and the call still succeeds. The file itself
    // stays as it is.
    auto parsed = parse_debug_database(*bytes);
    database = parsed ? std::move(*parsed) : default_debug_database();
  }
  // Reading and parsing are already done, so the lock covers just the assignment. A second
  // successful call replaces the earlier store.
  std::lock_guard lock(slot().mutex);
  slot().tracker = DebugTracker{file_path, std::move(database)};
  return {};
}

// The returned copy is made before the guard is destroyed, so the caller can use it without the
// lock. It duplicates the whole database, so its cost grows with the store.
std::optional<DebugTracker> loaded_debug_tracker() {
  std::lock_guard lock(slot().mutex);
  return slot().tracker;
}

}  // namespace debug_tracker

namespace json {

// Goes through ExtractionFields because text_length is a size_t in ExtractionData but a 64-bit
// number on disk. A member added to the table must also be carried over here by hand, or its value
// is lost.
Result<ExtractionData> ValueReader<ExtractionData>::read(const Node& v, const ReadContext& c) {
  auto fields = read_record(v, debug_tracker::kExtraction, c);
  if (!fields) return fields.error();
  ExtractionData out;
  out.method_used = std::move(fields->method_used);
  out.text_length = static_cast<std::size_t>(fields->text_length);
  out.text_preview = std::move(fields->text_preview);
  out.extraction_time_ms = fields->extraction_time_ms;
  out.garbage_detected = fields->garbage_detected;
  out.garbage_ratio = fields->garbage_ratio;
  out.ocr_used = fields->ocr_used;
  out.ocr_success = fields->ocr_success;
  return out;
}

// Defines the readers whose tables are bound directly to the record type, so read_record's result
// needs no conversion.
#define QV_STORE_READ(R, SPEC)                                          \
  Result<R> ValueReader<R>::read(const Node& v, const ReadContext& c) { \
    return read_record(v, debug_tracker::SPEC, c);                      \
  }
QV_STORE_READ(debug_tracker::AiRequestData, kAiRequest)
QV_STORE_READ(debug_tracker::AiResponseData, kAiResponse)
QV_STORE_READ(debug_tracker::ClassificationData, kClassification)
QV_STORE_READ(debug_tracker::FileProcessingRecord, kFileProcessing)
QV_STORE_READ(debug_tracker::ProcessingStats, kStats)
QV_STORE_READ(debug_tracker::CommonIssue, kIssue)
QV_STORE_READ(debug_tracker::CategoryStats, kCategoryStats)
QV_STORE_READ(debug_tracker::AiPerformance, kPerformance)
QV_STORE_READ(debug_tracker::DebugDatabase, kDatabase)
#undef QV_STORE_READ

}  // namespace json
}  // namespace quelvora
