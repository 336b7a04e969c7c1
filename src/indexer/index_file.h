// Storing one file in the library: metadata, content hash, text, date, its row and full-text entry.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "db/connection.h"
#include "indexer/extract.h"
#include "indexer/extraction_data.h"

namespace quelvora::indexer {

struct IndexedFile {
  int64_t id = 0;
  ExtractionData extraction;
};

// Indexes the file at `path` afresh (nothing stored is used to skip work). Only a database failure
// fails; an unreadable or unextractable file is stored with the empty text, and a stored row keeps
// its text when the new one is empty. The caller holds the database mutex.
Result<IndexedFile> index_file(db::Connection& conn, const std::string& path);
Result<IndexedFile> index_file(db::Connection& conn, const std::string& path,
                               const OcrEngine& ocr);

}  // namespace quelvora::indexer
