// The library's schema, its column migrations, the start-up data fixes and the full-text table.
// Every step may run again and again on the same database; each returns SQLite's error of the
// failing statement, and statements that completed before it stay in effect.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "db/fts.h"

namespace quelvora::db {

// Tables, built-in categories with their colours, indexes, then the four column migrations.
Status create_schema(Connection& conn);

// Files with a picture extension get the category image. The ids of changed rows are added to
// `touched`, whose full-text entries the caller then renews in the same transaction.
Status fix_image_categories(Connection& conn, std::vector<int64_t>* touched = nullptr);

// Rows of the category conversation (any case, blanks around) become hidden; ids as above.
Status hide_conversation_files(Connection& conn, std::vector<int64_t>* touched = nullptr);

Status lowercase_clusters(Connection& conn);

// Creates files_fts when missing and rebuilds it when it is missing, of the older
// external-content kind, or no longer sound (see fts_looks_sound; `thorough` as there). The
// entries of `changed`, rows the start-up fixes have just written, are renewed before the check.
Status ensure_fts_table(Connection& conn, bool thorough = true,
                        std::span<const int64_t> changed = {});

}  // namespace quelvora::db
