/*
 * Keeps the list of watched folders and removes file rows in bulk. Dropping a folder's files takes
 * two calls: file_ids_by_path collects the ids that the caller's test selects, and
 * delete_file_rows then deletes them in chunks. delete_watched_folder touches no file rows, so the
 * caller combines the three.
 */
#include "db/watched_folders.h"

#include <algorithm>
#include <string_view>

#include "db/fts.h"

namespace quelvora::db {

namespace {

// A count of 3 gives "?, ?, ?".
std::string placeholders(std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) list += i == 0 ? "?" : ", ?";
  return list;
}

// Runs `sql_head` + "(?, ?, ...)" once per chunk of ids.
Status execute_for_ids(Connection& conn, std::string_view sql_head,
                       const std::vector<int64_t>& ids) {
  // 1200 ids run as chunks of 500, 500 and 200; an empty list runs no statement and succeeds. A
  // failure in a later chunk does not take back the earlier ones, which is left to the caller's
  // transaction.
  for (std::size_t start = 0; start < ids.size(); start += kInListChunk) {
    std::size_t count = std::min(kInListChunk, ids.size() - start);
    auto stmt = conn.prepare(std::string(sql_head) + "(" + placeholders(count) + ")");
    if (!stmt) return stmt.error();
    for (std::size_t i = 0; i < count; ++i) {
      // SQLite numbers parameters from 1, so in the second chunk ids[500] goes to parameter 1.
      if (auto st = stmt->bind(static_cast<int>(i + 1), ids[start + i]); !st) return st.error();
    }
    if (auto st = stmt->execute(); !st) return st.error();
  }
  return {};
}

}  // namespace

// For a path already listed the insert is ignored without an error, and the row keeps its first
// added_at. The text is compared exactly, so "/a" and "/a/" are two folders.
Status add_watched_folder(Connection& conn, const std::string& path) {
  return execute_statement(
      conn, "INSERT OR IGNORE INTO watched_folders (path, added_at) VALUES (?1, datetime('now'))",
      path);
}

Result<std::vector<WatchedFolder>> list_watched_folders(Connection& conn) {
  auto stmt = conn.prepare("SELECT id, path, added_at FROM watched_folders");
  if (!stmt) return stmt.error();
  std::vector<WatchedFolder> folders;
  auto st = for_each_row(*stmt, [&](const Statement& row) -> Result<bool> {
    auto id = row.read_i64(0);
    auto path = row.read_text(1);
    auto added_at = row.read_text(2);
    if (id && path && added_at) {
      folders.push_back(WatchedFolder{*id, std::move(*path), std::move(*added_at)});
    }
    return true;
  });
  if (!st) return st.error();
  return folders;
}

Result<std::vector<std::string>> watched_folder_paths(Connection& conn) {
  auto stmt = conn.prepare("SELECT path FROM watched_folders");
  if (!stmt) return stmt.error();
  std::vector<std::string> paths;
  auto st = for_each_row(*stmt, [&](const Statement& row) -> Result<bool> {
    if (auto path = row.read_text(0)) paths.push_back(std::move(*path));
    return true;
  });
  if (!st) return st.error();
  return paths;
}

// The trigger on watched_folders also deletes the folder's row in watched_folder_objects.
Status delete_watched_folder(Connection& conn, const std::string& path) {
  return execute_statement(conn, "DELETE FROM watched_folders WHERE path=?1", path);
}

// Scans the whole table, hidden rows included, and calls `pick` once for each readable row.
Result<std::vector<int64_t>> file_ids_by_path(Connection& conn,
                                              const std::function<bool(const std::string&)>& pick) {
  auto stmt = conn.prepare("SELECT id, path FROM files");
  if (!stmt) return stmt.error();
  std::vector<int64_t> ids;
  auto st = for_each_row(*stmt, [&](const Statement& row) -> Result<bool> {
    auto id = row.read_i64(0);
    auto path = row.read_text(1);
    if (id && path && pick(*path)) ids.push_back(*id);
    return true;
  });
  if (!st) return st.error();
  return ids;
}

// The log entries must let go of the files first: activity_log.file_id is a foreign key without a
// delete action, so with keys enforced SQLite would refuse to delete a file that is still
// referenced. The entries themselves stay, with file_id NULL.
Status delete_file_rows(Connection& conn, const std::vector<int64_t>& ids) {
  if (auto st = fts_delete_rows(conn, ids); !st) return st;
  auto st = execute_for_ids(conn, "UPDATE activity_log SET file_id = NULL WHERE file_id IN ", ids);
  if (!st) return st;
  return execute_for_ids(conn, "DELETE FROM files WHERE id IN ", ids);
}

}  // namespace quelvora::db
