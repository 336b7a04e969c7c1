// The shared records that travel between the back end, the front end and saved files.
// Their JSON forms live in db/records_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace quelvora
