// The full-text table files_fts: one entry per visible `files` row (is_hidden = 0), holding a copy
// of its filename, extracted_text, summary and category under the row's id.
//
// Contract for every writer of those four columns, of is_hidden, or of the rows themselves:
// inside the same Transaction that changes the rows, call fts_sync_rows with their ids after the
// change (or fts_delete_rows before deleting them), so no commit ever leaves a stale entry and no
// search sees one. Ids that have no row, or a hidden one, just lose their entry. Both take any
// number of ids and write them in a few large statements.
#pragma once

#include <cstdint>
#include <span>

#include "common/result.h"
#include "db/connection.h"

namespace quelvora::db {

// Ids per statement of the calls below.
inline constexpr std::size_t kFtsChunk = 1000;

// The entries of `ids` become their rows' current texts (none for missing or hidden rows).
Status fts_sync_rows(Connection& conn, std::span<const int64_t> ids);

// Removes the entries of `ids`, whatever their rows hold.
Status fts_delete_rows(Connection& conn, std::span<const int64_t> ids);

// Creates the (regular, self-contained) files_fts table when missing; the one place that knows
// its definition.
Status create_fts_table(Connection& conn);

// Drops, creates and fills files_fts from every visible row, as one transaction: a crash keeps
// either the old table or the new one.
Status rebuild_fts(Connection& conn);

// Start-up check: the entry count equals the visible row count and the newest visible rows have
// their entries; `thorough` adds FTS5's own integrity-check, which reads the whole index (for a
// file that something else may have changed). False means a rebuild is due.
Result<bool> fts_looks_sound(Connection& conn, bool thorough);

// The thorough check, for tests and repairs: files_fts holds exactly what a rebuild would give.
Result<bool> fts_equals_rebuild(Connection& conn);

}  // namespace quelvora::db
