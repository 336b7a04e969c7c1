// The classification of one stored file, and the batch of unclassified files. The only road by
// which a classification result reaches the library. Callers from other subsystems (a folder
// re-index) build a ClassifyEnv from the shared state and call classify_file per file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/http_client.h"
#include "common/guarded.h"
#include "common/result.h"
#include "db/database.h"
#include "db/records.h"
#include "platform/app_handle.h"

namespace quelvora::ai {

inline constexpr const char* kApiKeyNotSetText = "API key not set";
inline constexpr const char* kFileNotFoundText = "File not found";
// Files taken up by one batch.
inline constexpr int64_t kClassifyBatchSize = 50;

// What a classification uses of the shared state; each member is the state's own cell. The key
// and the connection are locked one at a time, and neither while a request to the AI service is
// awaited.
struct ClassifyEnv {
  db::DbCell& db;
  const HttpClient& http_client;
  Guarded<std::string>& api_key;
  const platform::AppHandle& app;
};

// Classifies the file (an image with too little text is described first), stores the result
// and its embedding, emits "file_classified" and returns what it stored. Errors: "API key not
// set", "File not found", the database's message, or the classification request's error text.
Result<ClassificationResult> classify_file(const ClassifyEnv& env, int64_t file_id);

// Classifies up to 50 of the oldest visible unclassified files one after another, emitting
// "classify_progress" after each; a file that fails is skipped, after "classify_failed" with
// {"error", "file_id"}. Returns how many were taken.
Result<int64_t> classify_all_unclassified(const ClassifyEnv& env);

// "classify_failed" for one file of a run, so that the page can say how many failed and why.
void emit_classify_failed(const platform::AppHandle& app, int64_t file_id, std::string_view error);

// --- the small rules of a run ---

// "document" (pdf, txt, docx), "image" (png, jpg, jpeg) or "other".
std::string file_kind(std::string_view path);
// True when the text holds fewer than 12 alphanumeric characters.
bool ocr_text_insufficient(std::string_view text);
// The first four characters of the date when they are ASCII digits.
std::optional<std::string> year_of_date(const std::optional<std::string>& date);
// The year of the first date that begins with four ASCII digits starting "19" or "20".
std::optional<std::string> year_from_dates(const std::vector<std::string>& dates);
// The date in the file name's stem, as "%Y-%m-%d".
std::optional<std::string> date_from_filename(std::string_view filename);
// "{type}-{source}-{year}", "{type}-{year}", or "report-{word}-{year}" for reports.
std::string build_cluster_name(std::string_view cluster_type, std::string_view cluster_source,
                               std::string_view year);
// The profile whose embedding is stored for the file.
std::string build_embedding_text(std::string_view filename, std::string_view kind,
                                 const ClassificationResult& result, std::string_view text);

}  // namespace quelvora::ai
