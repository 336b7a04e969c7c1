/*
 * Takes a stored file from its database row to a saved classification, and runs that over a batch.
 * The key and the row are copied first, an image with too little text gets a description from the
 * vision request, then the classification result is corrected, given its cluster name and written
 * together with its embedding. The connection is locked in short scopes that end before the next
 * request starts; a lock held across a request would block its other users for as long as the
 * service takes. The batch turns each file's failure into an event and goes on.
 */
#include "ai/classify_file.h"

#include <algorithm>

#include "ai/ai_client.h"
#include "ai/classify_reply.h"
#include "ai/classify_request.h"
#include "ai/classify_text.h"
#include "common/log_line.h"
#include "db/file_queries.h"
#include "db/records_json.h"
#include "db/updates.h"
#include "json/writer.h"
#include "text/unicode.h"

namespace quelvora::ai {
namespace {

// Fixed, not read from the clock: a file without any usable date gets this year in its cluster
// name whenever it is classified.
constexpr const char* kFallbackYear = "2026";

constexpr const char* kVisionSystemPrompt =
    "You are a vision indexing assistant. Describe the image so a user can find it later by "
    "searching. Be concise and factual. Include: the main subject, any notable "
    "objects/people/places, the kind of image (photo, screenshot, scan, logo, chart, diagram, "
    "document, etc.), and transcribe any visible text verbatim. Do not speculate or invent "
    "details; if something is unclear, omit it. Respond in plain text, 2-5 sentences.";

// Owned copies, so they stay usable after the connection's lock is released.
struct LoadedFile {
  FileRecord file;
  std::vector<std::string> category_names;
};

// Both queries run under one lock, which ends when the function returns. An id without a row is a
// successful query with an empty optional, and becomes an error here.
Result<LoadedFile> load_file(db::DbCell& db, int64_t file_id) {
  auto conn = db.lock();
  std::optional<FileRecord> file;
  QV_ASSIGN_OR_RETURN(file, db::get_file_by_id(*conn, file_id));
  if (!file) return make_error(kFileNotFoundText);
  auto names = db::get_visible_category_names(*conn);
  if (!names) return names.error();
  return LoadedFile{std::move(*file), std::move(*names)};
}

std::vector<ChatMessage> vision_messages(const std::string& filename, std::string data_url) {
  std::vector<ContentPart> parts(2);
  parts[0].kind = ContentPart::Kind::kText;
  parts[0].text =
      "Describe this image for indexing. Filename (weak hint only, may be meaningless): " +
      text::one_line(filename);
  parts[1].kind = ContentPart::Kind::kImageUrl;
  parts[1].url = std::move(data_url);
  return {ChatMessage{"system", std::string(kVisionSystemPrompt)},
          ChatMessage{"user", std::move(parts)}};
}

// The image's description, stored as the file's text when it can be; none when there is none.
std::optional<std::string> describe_image(const ClassifyEnv& env, const std::string& key,
                                          const FileRecord& file) {
  LogLine() << "[CLASSIFY] OCR insufficient for image " << text::one_line(file.filename)
            << ", falling back to vision description\n";
  auto url = image_data_url(file.path);
  if (!url) {
    LogLine() << "[CLASSIFY] Vision description failed for " << text::one_line(file.filename)
              << ": " << url.error().message << "\n";
    return std::nullopt;
  }
  LogLine() << "[AI][VISION] Describing image (OCR was insufficient): "
            << text::one_line(file.filename) << "\n";
  // Plain text is wanted, so JSON mode is off. No cancel watch is passed, so the request runs
  // until it succeeds or fails.
  auto reply = chat_completion(env.http_client, key, kChatModel,
                               vision_messages(file.filename, std::move(*url)),
                               /*json_mode=*/false, std::nullopt);
  if (!reply) {
    LogLine() << "[CLASSIFY] Vision description failed for " << text::one_line(file.filename)
              << ": " << reply.error().message << "\n";
    return std::nullopt;
  }
  // Trimmed before the test, so a reply of blanks and line breaks alone counts as no description.
  std::string description(text::trim_white_space(reply->content));
  if (description.empty()) {
    LogLine() << "[CLASSIFY] Vision returned an empty description for "
              << text::one_line(file.filename) << "\n";
    return std::nullopt;
  }
  LogLine() << "[CLASSIFY] Vision description (" << text::char_count(description)
            << " chars): " << description << "\n";
  auto conn = env.db.lock();
  // A failed write is logged and no more: the description still serves the current run, but the
  // stored text stays as it was.
  if (auto st = db::update_extracted_text(*conn, file.id, description); !st) {
    LogLine() << "[CLASSIFY] Failed to store vision description: " << st.error().message << "\n";
  }
  return description;
}

// The extension wins over the model's answer: "photo.JPG" classified as "other" becomes "image".
// The list is wider than the one in file_kind, so a .webp file is of kind "other" there and gets
// no vision description, yet ends in the category "image" here.
void apply_image_rule(ClassificationResult& result, const std::string& filename) {
  const std::string ext = text::to_lower(path_extension(filename).value_or(""));
  for (const char* image : {"png", "jpg", "jpeg", "gif", "webp", "bmp"}) {
    if (ext == image && result.category != "image") {
      result.category = "image";
      result.cluster_type = "image";
      return;
    }
  }
}

// The sources are tried in order of preference. A stored document date of "2024-03-01" gives
// "2024" even when the dates the model found are from 2019; the file name is consulted only when
// both give no year.
std::string cluster_year(const FileRecord& file, const ClassificationResult& result) {
  if (auto year = year_of_date(file.document_date)) return *year;
  if (auto year = year_from_dates(result.entities.dates)) return *year;
  if (auto date = date_from_filename(file.filename)) return date->substr(0, 4);
  return kFallbackYear;
}

}  // namespace

Result<ClassificationResult> classify_file(const ClassifyEnv& env, int64_t file_id) {
  // The lock lasts for this statement alone, and the copy serves all requests of this file. A key
  // changed meanwhile takes effect with the next call.
  const std::string key = *env.api_key.lock();
  if (key.empty()) return make_error(kApiKeyNotSetText);
  auto loaded = load_file(env.db, file_id);
  if (!loaded) return loaded.error();
  const FileRecord& file = loaded->file;
  const std::string kind = file_kind(file.path);
  // A negative size is raised to 0 before the cast, since -1 would otherwise become
  // 18446744073709551615.
  const auto size_bytes = static_cast<std::uint64_t>(std::max<int64_t>(file.size_bytes, 0));
  LogLine() << "[CLASSIFY] File: " << file.filename << " ("
            << format_plain_double(size_in_mb(size_bytes)) << "MB)\n";

  std::string text = file.extracted_text.value_or("");
  if (kind == "image" && ocr_text_insufficient(text)) {
    // Without a description the run goes on with the scant text it has.
    if (auto description = describe_image(env, key, file)) text = std::move(*description);
  }
  ClassifyInput input{file.filename,          text,        kind,
                      loaded->category_names, size_bytes,  file.document_date,
                      file.date_source,       std::nullopt};
  if (kind == "image") input.image_path = file.path;
  auto classified = classify_with_ai(env.http_client, key, input);
  // Returns before any classification is written, so the row keeps its old one. A vision
  // description stored above stays.
  if (!classified) return classified.error();
  ClassificationResult result = std::move(*classified);
  // Has to come before the cluster name, which is built from the cluster_type this may change. The
  // embedding text below in turn reads the finished category and cluster.
  apply_image_rule(result, file.filename);
  result.cluster =
      build_cluster_name(result.cluster_type, result.cluster_source, cluster_year(file, result));

  // A failed embedding is dropped: the file is still classified, with an empty vector.
  auto vector = create_embedding(env.http_client, key,
                                 build_embedding_text(file.filename, kind, result, text));
  const std::string embedding = embedding_to_json(vector ? *vector : std::vector<float>{});
  const std::string entities = entities_to_json(result.entities);
  {
    // The lock ends with this block, before the event goes out, so a listener that reads the file
    // in answer is not held up by it. A failed update returns without the event.
    auto conn = env.db.lock();
    auto st =
        db::update_file_classification(*conn, file.id, result.category, result.cluster,
                                       result.confidence, result.summary, entities, embedding);
    if (!st) return st.error();
  }
  env.app.emit("file_classified", "{\"file_id\":" + std::to_string(file.id) + "}");
  return result;
}

void emit_classify_failed(const platform::AppHandle& app, int64_t file_id, std::string_view error) {
  std::string payload = "{\"error\":";
  // The message may hold quotes or line breaks, so it is written as an escaped JSON string; the id
  // is a number and needs none of this.
  json::append_string(payload, error);
  payload += ",\"file_id\":" + std::to_string(file_id) + "}";
  app.emit("classify_failed", payload);
}

Result<int64_t> classify_all_unclassified(const ClassifyEnv& env) {
  // Tested once up front, so a missing key gives one error instead of a failure event for each
  // file.
  if (env.api_key.lock()->empty()) return make_error(kApiKeyNotSetText);
  std::vector<int64_t> ids;
  {
    auto conn = env.db.lock();
    auto files = db::get_unclassified_files(*conn, kClassifyBatchSize);
    if (!files) return files.error();
    // Just the ids are kept, because classify_file locks the connection again and reads each row
    // afresh. A file deleted in the meantime fails there with "File not found".
    for (const auto& f : *files) ids.push_back(f.id);
  }
  const auto total = static_cast<int64_t>(ids.size());
  for (int64_t i = 0; i < total; ++i) {
    // A file that fails keeps its empty category; the next batch takes it up again.
    const int64_t id = ids[static_cast<std::size_t>(i)];
    if (auto done = classify_file(env, id); !done) {
      emit_classify_failed(env.app, id, done.error().message);
    }
    // Sent for failed files too, so the count reaches the total: with three files and the second
    // failing, the page gets 1 of 3, the failure, 2 of 3, then 3 of 3.
    env.app.emit("classify_progress", "{\"current\":" + std::to_string(i + 1) +
                                          ",\"total\":" + std::to_string(total) + "}");
  }
  return total;
}

}  // namespace quelvora::ai
