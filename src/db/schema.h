// The library's schema, its column migrations, the start-up data fixes and the full-text table.
// Every step may run again and again on the same database; each returns SQLite's error of the
// failing statement, and statements that completed before it stay in effect.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace quelvora::db {

// The full-text table keeps its own copy of the four columns, so replacing or deleting an entry
// never depends on what the `files` row holds at that moment.
inline constexpr const char* kFtsCreateSql =
    "CREATE VIRTUAL TABLE IF NOT EXISTS files_fts USING fts5(filename, extracted_text, summary, "
    "category)";

// Tables, built-in categories with their colours, indexes, then the four column migrations.
Status create_schema(Connection& conn);

// Files with a picture extension get the category image.
Status fix_image_categories(Connection& conn);

// Rows of the category conversation (any case, blanks around) become hidden.
Status hide_conversation_files(Connection& conn);

Status lowercase_clusters(Connection& conn);

// Creates files_fts when missing, and rebuilds it when it is missing or still of the older
// external-content kind.
Status ensure_fts_table(Connection& conn);

// The full rebuild: drop and create files_fts, then fill it with every visible file.
Status rebuild_fts(Connection& conn);
// Its two batches, for callers that report them apart; run the second only after the first.
Status recreate_fts_table(Connection& conn);
Status fill_fts_table(Connection& conn);

}  // namespace quelvora::db
