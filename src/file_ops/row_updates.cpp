/*
 * Finds, clears and rewrites rows of `files`, matching paths as exact text, and changes files_fts
 * along with them. checked_row_id settles which row an operation concerns; retire_rows_at frees a
 * path held by other rows, which has to happen before set_row_path writes that path if `files` is
 * to stay unique. Nothing here opens a transaction: an error returns at once, and the statements
 * already run are left for the caller's transaction to undo.
 */
#include "file_ops/row_updates.h"

#include <algorithm>
#include <cstdio>

#include "db/fts.h"
#include "text/time_format.h"

namespace quelvora::file_ops {

namespace {

constexpr const char* kRowPath = "SELECT path FROM files WHERE id=?1";
constexpr const char* kRowByPath = "SELECT id FROM files WHERE path=?1";
// A byte-wise prefix range: "0" is the byte after "/", and text compares as bytes (BINARY).
constexpr const char* kRowsAtOrBelow =
    "SELECT id FROM files WHERE path=?1 OR (path >= ?1 || '/' AND path < ?1 || '0')";
constexpr const char* kRowsAt = "SELECT id FROM files WHERE path=?1";

Result<std::vector<int64_t>> ids_of(db::Connection& conn, const char* sql, const std::string& arg) {
  auto stmt = db::prepare_bound(conn, sql, arg);
  if (!stmt) return stmt.error();
  return db::collect_rows<int64_t>(*stmt, [](const db::Statement& row) { return row.read_i64(0); });
}

}  // namespace

Result<std::optional<int64_t>> checked_row_id(db::Connection& conn, int64_t file_id,
                                              const std::vector<std::string>& paths) {
  // An id below 1 goes straight to the search by path, as does an id whose row is gone or now
  // holds a path outside `paths`.
  if (file_id >= 1) {
    auto stmt = db::prepare_bound(conn, kRowPath, file_id);
    if (!stmt) return stmt.error();
    auto step = stmt->step();
    if (!step) return step.error();
    if (*step == db::StepResult::kRow) {
      auto stored = stmt->read_text(0);
      if (!stored) return stored.error();
      for (const auto& p : paths) {
        if (*stored == p) return std::optional<int64_t>(file_id);
      }
    }
  }
  for (const auto& p : paths) {
    auto ids = ids_of(conn, kRowByPath, p);
    if (!ids) return ids.error();
    if (!ids->empty()) return std::optional<int64_t>(ids->front());
  }
  return std::optional<int64_t>();
}

Status retire_rows_at(db::Connection& conn, const std::string& path,
                      const std::vector<int64_t>& keep, bool below_too) {
  // For "/a/b" the wider query takes "/a/b" itself and the range from "/a/b/" up to, not
  // including, "/a/b0": "/a/b/c" matches, "/a/bc" and "/a/b-old" do not.
  auto ids = ids_of(conn, below_too ? kRowsAtOrBelow : kRowsAt, path);
  if (!ids) return ids.error();
  for (int64_t id : *ids) {
    if (std::find(keep.begin(), keep.end(), id) != keep.end()) continue;
    // The row goes last, after its log links and its full-text entry have been cleared by the same
    // id.
    for (const char* sql :
         {"UPDATE activity_log SET file_id = NULL WHERE file_id=?1",
          "DELETE FROM files_fts WHERE rowid=?1", "DELETE FROM files WHERE id=?1"}) {
      if (auto st = db::execute_statement(conn, sql, id); !st) return st;
    }
  }
  return {};
}

Result<int64_t> set_row_path(db::Connection& conn, int64_t id, const std::string& path,
                             const std::optional<std::string>& filename,
                             const std::optional<std::string>& modified_at) {
  Status st;
  if (filename && modified_at) {
    st = db::execute_statement(conn,
                               "UPDATE files SET path=?1, filename=?2, modified_at=?3 WHERE id=?4",
                               path, *filename, *modified_at, id);
  } else if (filename) {
    st = db::execute_statement(conn, "UPDATE files SET path=?1, filename=?2 WHERE id=?3", path,
                               *filename, id);
  } else if (modified_at) {
    st = db::execute_statement(conn, "UPDATE files SET path=?1, modified_at=?2 WHERE id=?3", path,
                               *modified_at, id);
  } else {
    st = db::execute_statement(conn, "UPDATE files SET path=?1 WHERE id=?2", path, id);
  }
  if (!st) return st.error();
  // Taken before the full-text sync, so the count is that of the UPDATE above. With 0 rows changed
  // there is nothing to sync.
  int64_t changed = conn.changes();
  if (filename && changed > 0) {
    if (auto fts = db::fts_sync_rows(conn, std::span<const int64_t>(&id, 1)); !fts) {
      return fts.error();
    }
  }
  return changed;
}

Status hide_row(db::Connection& conn, int64_t id) {
  if (auto st = db::execute_statement(conn, "UPDATE files SET is_hidden=1 WHERE id=?1", id); !st) {
    return st;
  }
  // The sync has to follow the update: it works from the row's current state, and the flag is what
  // makes it drop the entry.
  return db::fts_sync_rows(conn, std::span<const int64_t>(&id, 1));
}

std::string now_db_time() { return text::format_db_time(std::chrono::system_clock::now()); }

}  // namespace quelvora::file_ops
