// Bringing one folder into the library: check the library, walk the folder, index each supported
// file, log and report progress, then tidy up the full-text index.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/database.h"
#include "indexer/extract.h"
#include "indexer/folder_walk.h"
#include "platform/app_handle.h"

namespace quelvora::indexer {

// The folder path is used exactly as given. Re-checks the library first (a failed check or repair
// does not stop the run), indexes the walk's files as index_files does, then merges some of the
// full-text index's small segments; a failed merge is logged and changes nothing else. Answers
// the stored paths in walk order, or the first database failure's message: the files before it
// stay stored and the merge is not run. The database mutex is held for the check, for each batch
// and for the merge, never while files are prepared or progress is emitted.
Result<PathList> index_folder(db::DbCell& db, const platform::AppHandle& app,
                              const std::string& folder_path);
Result<PathList> index_folder(db::DbCell& db, const platform::AppHandle& app,
                              const std::string& folder_path, const OcrEngine& ocr);

// A stored file: its place in the list given to index_files (the path is there, not copied) and
// its row.
struct StoredFile {
  std::size_t position = 0;
  int64_t id = 0;
};

// Indexes `files` in their order as index_folder does (prepared outside the database lock, stored
// in batches, each stored file logged and reported as "indexing_progress"), without the walk and
// the closing tidy-up. Gives the stored files, or the first failure's message; the files before it
// stay stored.
Result<std::vector<StoredFile>> index_files(db::DbCell& db, const platform::AppHandle& app,
                                            const PathList& files, const OcrEngine& ocr);

// Indexes the folder afresh through index_folder's own run (the check, the walk, the same
// preparing and storing with the same OCR programs), then rebuilds the whole full-text table in
// one transaction instead of merging; a failed rebuild is logged and changes nothing else.
// `walked`, when set, hears how many files the walk found before the first is indexed. Gives the
// stored files in walk order, or the first failure's message: the files before it stay stored
// and the table is not rebuilt.
Result<std::vector<StoredFile>> reindex_folder(db::DbCell& db, const platform::AppHandle& app,
                                               const std::string& folder_path,
                                               const std::function<void(std::size_t)>& walked);

}  // namespace quelvora::indexer
