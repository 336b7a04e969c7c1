#include "indexer/index_folder.h"

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

#include "db/schema.h"
#include "debug_tracker/extraction_log.h"
#include "indexer/dates.h"
#include "indexer/folder_walk.h"
#include "indexer/index_file.h"

namespace quelvora::indexer {
namespace {

void log_file_done(const std::string& path, const ExtractionData& x) {
  std::fprintf(stderr, "[DEBUG] File: %s\n", path.c_str());
  std::fprintf(stderr, "[DEBUG] Extraction method: %s\n", x.method_used.c_str());
  std::fprintf(stderr, "[DEBUG] Text length: %zu\n", x.text_length);
  std::fprintf(stderr, "[DEBUG] OCR used: %s\n", x.ocr_used ? "true" : "false");
  std::fprintf(stderr, "[DEBUG] OCR success: %s\n", x.ocr_success ? "true" : "false");
}

void emit_progress(const platform::AppHandle& app, std::size_t current, std::size_t total,
                   const std::string& file) {
  nlohmann::json payload = {{"current", current}, {"file", file}, {"total", total}};
  app.emit("indexing_progress", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

Result<std::vector<std::string>> index_folder(db::DbCell& db, const platform::AppHandle& app,
                                              const std::string& folder_path) {
  static const OcrEngine engine = default_ocr_engine();
  return index_folder(db, app, folder_path, engine);
}

Result<std::vector<std::string>> index_folder(db::DbCell& db, const platform::AppHandle& app,
                                              const std::string& folder_path,
                                              const OcrEngine& ocr) {
  // A failed check or repair does not stop the run; the per-file writes report real failures.
  (void)db::ensure_db_healthy(db, app, document_date_detector());

  const std::vector<std::string> files = collect_folder_files(folder_path);
  std::vector<std::string> indexed;
  indexed.reserve(files.size());
  for (const std::string& path : files) {
    Result<IndexedFile> done = make_error("");
    {
      std::lock_guard lock(db.mutex);
      done = index_file(db.conn, path, ocr);
    }
    if (!done) {
      debug_tracker::flush_extraction_log();
      return done.error();
    }
    log_file_done(path, done->extraction);
    debug_tracker::log_extraction(path, done->extraction);
    indexed.push_back(path);
    emit_progress(app, indexed.size(), files.size(), path);
  }
  debug_tracker::flush_extraction_log();

  std::lock_guard lock(db.mutex);
  if (auto s = db::rebuild_fts(db.conn); !s) {
    std::fprintf(stderr, "[INDEXING] FTS rebuild failed: %s\n", s.error().message.c_str());
  }
  return indexed;
}

}  // namespace quelvora::indexer
