// Writes to the library that other subsystems call, and the visible category names; each
// operation is one transaction with its full-text entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/connection.h"

namespace quelvora::db {

// Replaces the full-text entry of file `id` with a copy of its row; a missing or hidden row loses
// its entry (fts_sync_rows of db/fts.h for many ids).
Status upsert_fts_entry(Connection& conn, int64_t id);

// Stores a classification (the cluster lower-cased with full Unicode rules), then the file's
// full-text entry. An id without a row changes nothing.
Status update_file_classification(Connection& conn, int64_t id, const std::string& category,
                                  const std::string& cluster, double confidence,
                                  const std::string& summary, const std::string& entities,
                                  const std::string& embedding);

// Replaces the file's extracted text, then its full-text entry.
Status update_extracted_text(Connection& conn, int64_t id, const std::string& text);

// Empties the full-text table, the activity log, the move transactions, the files and the
// watched folders (in that order, stopping at the first failure); categories stay.
Status clear_index(Connection& conn);

// Names of the categories that are not hidden, in table order. Rows whose name is not readable
// text are skipped.
Result<std::vector<std::string>> get_visible_category_names(Connection& conn);

}  // namespace quelvora::db
