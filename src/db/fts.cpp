/*
 * Keeps the full-text entries in step with the visible `files` rows and tells whether they still
 * are. A sync deletes the entries of the given ids and then inserts them again from `files`, in
 * chunks of bound ids inside one transaction. A rebuild replaces the whole table, also in one
 * transaction. The start-up check goes from cheap counts to FTS5's own check and stops at the
 * first sign of damage.
 */
#include "db/fts.h"

#include <algorithm>
#include <string>

namespace quelvora::db {

namespace {

constexpr const char* kCreate =
    "CREATE VIRTUAL TABLE IF NOT EXISTS files_fts USING fts5(filename, extracted_text, summary, "
    "category)";

// The table stores its own texts, so the rowid alone is enough to remove an entry, even after its
// `files` row has changed or gone.
constexpr const char* kDeleteHead = "DELETE FROM files_fts WHERE rowid IN ";
constexpr const char* kInsertHead =
    "INSERT INTO files_fts(rowid, filename, extracted_text, summary, category) "
    "SELECT id, filename, extracted_text, summary, category FROM files "
    "WHERE is_hidden = 0 AND id IN ";

constexpr const char* kFillAll =
    "INSERT INTO files_fts(rowid, filename, extracted_text, summary, category) "
    "SELECT id, filename, extracted_text, summary, category FROM files WHERE is_hidden=0";

// FTS5 keeps one size row per entry; counting the table itself would read all its text.
constexpr const char* kCountsAgree =
    "SELECT (SELECT COUNT(*) FROM files_fts_docsize) = "
    "(SELECT COUNT(*) FROM files WHERE is_hidden = 0)";

// The rows written last are the ones a crash between a row and its entry would have left out.
constexpr const char* kNewestRowsMissing =
    "SELECT COUNT(*) FROM (SELECT id FROM files WHERE is_hidden = 0 ORDER BY id DESC LIMIT 64) "
    "AS f WHERE NOT EXISTS (SELECT 1 FROM files_fts WHERE rowid = f.id)";

constexpr const char* kIntegrityCheck =
    "INSERT INTO files_fts(files_fts) VALUES('integrity-check')";

// Rowids are unique, so equal counts plus no entry that differs from its row also rule out a row
// without an entry. EXCEPT treats two NULLs as equal, so a NULL summary matches.
constexpr const char* kEqualsRebuild =
    "SELECT (SELECT COUNT(*) FROM files_fts) = (SELECT COUNT(*) FROM files WHERE is_hidden = 0) "
    "AND NOT EXISTS (SELECT rowid, filename, extracted_text, summary, category FROM files_fts "
    "EXCEPT SELECT id, filename, extracted_text, summary, category FROM files WHERE is_hidden = 0)";

std::string in_list(std::size_t count) {
  std::string list = "(";
  for (std::size_t i = 0; i < count; ++i) list += i == 0 ? "?" : ",?";
  return list + ")";
}

// Runs `head` + "(?,?,...)" once per chunk of ids.
Status run_chunked(Connection& conn, const char* head, std::span<const int64_t> ids) {
  for (std::size_t start = 0; start < ids.size(); start += kFtsChunk) {
    // 2500 ids run as 1000, 1000 and 500.
    const std::size_t n = std::min(kFtsChunk, ids.size() - start);
    auto stmt = conn.prepare(std::string(head) + in_list(n));
    if (!stmt) return stmt.error();
    for (std::size_t i = 0; i < n; ++i) {
      if (auto st = stmt->bind(static_cast<int>(i + 1), ids[start + i]); !st) return st;
    }
    if (auto st = stmt->execute(); !st) return st;
  }
  return {};
}

}  // namespace

// Opens no transaction itself: beyond one chunk, only the caller's makes the deletes a single
// change.
Status fts_delete_rows(Connection& conn, std::span<const int64_t> ids) {
  return run_chunked(conn, kDeleteHead, ids);
}

Status fts_sync_rows(Connection& conn, std::span<const int64_t> ids) {
  if (ids.empty()) return {};
  auto tx = Transaction::begin(conn);
  if (!tx) return tx.error();
  // The delete comes first because FTS5 refuses a second entry under the same rowid; it also
  // clears hidden or missing rows, which the insert then skips.
  if (auto st = run_chunked(conn, kDeleteHead, ids); !st) return st;
  if (auto st = run_chunked(conn, kInsertHead, ids); !st) return st;
  return tx->commit();
}

Status create_fts_table(Connection& conn) { return conn.execute_batch(kCreate); }

Status rebuild_fts(Connection& conn) {
  auto tx = Transaction::begin(conn);
  if (!tx) return tx.error();
  // Without the drop, IF NOT EXISTS would keep the old table and the fill would collide with its
  // entries.
  if (auto st = conn.execute_batch("DROP TABLE IF EXISTS files_fts"); !st) return st;
  if (auto st = create_fts_table(conn); !st) return st;
  if (auto st = conn.execute_batch(kFillAll); !st) return st;
  return tx->commit();
}

Result<bool> fts_looks_sound(Connection& conn, bool thorough) {
  auto agree = conn.query_single_i64(kCountsAgree);
  if (!agree) {
    // Corruption is an answer here, a rebuild being due; other errors go to the caller.
    if (agree.error().is_corruption()) return false;
    return agree.error();
  }
  if (*agree == 0) return false;
  // Equal counts can hide one stale entry offsetting one missing entry.
  auto missing = conn.query_single_i64(kNewestRowsMissing);
  if (!missing) {
    if (missing.error().is_corruption()) return false;
    return missing.error();
  }
  if (*missing != 0) return false;
  if (!thorough) return true;
  // The check reports damage as an error of the statement, not as a row.
  auto check = conn.execute_batch(kIntegrityCheck);
  if (check) return true;
  if (check.error().is_corruption()) return false;
  return check.error();
}

Result<bool> fts_equals_rebuild(Connection& conn) {
  auto equal = conn.query_single_i64(kEqualsRebuild);
  if (!equal) return equal.error();
  return *equal != 0;
}

}  // namespace quelvora::db
