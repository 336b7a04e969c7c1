#include <filesystem>
#include <mutex>
#include <string_view>

#include "db/records_json.h"
#include "app/command_bodies.h"
#include "db/fts.h"
#include "history/conversations_dir.h"
#include "platform/paths.h"
#include "search/system_paths.h"
#include "text/unicode.h"

namespace quelvora::app {

namespace {

std::string placeholders(std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) list += i == 0 ? "?" : ", ?";
  return list;
}

// Runs `sql_head` + "(?, ?, ...)" once per chunk of ids.
Status execute_for_ids(db::Connection& conn, std::string_view sql_head,
                       const std::vector<int64_t>& ids) {
  for (std::size_t start = 0; start < ids.size(); start += kInListChunk) {
    std::size_t count = std::min(kInListChunk, ids.size() - start);
    auto stmt = conn.prepare(std::string(sql_head) + "(" + placeholders(count) + ")");
    if (!stmt) return stmt.error();
    for (std::size_t i = 0; i < count; ++i) {
      if (auto st = stmt->bind(static_cast<int>(i + 1), ids[start + i]); !st) return st.error();
    }
    if (auto st = stmt->execute(); !st) return st.error();
  }
  return {};
}

Result<std::vector<int64_t>> ids_to_remove(db::Connection& conn, const std::string& folder,
                                           const std::vector<std::string>& others) {
  auto stmt = conn.prepare("SELECT id, path FROM files");
  if (!stmt) return stmt.error();
  std::vector<int64_t> ids;
  while (true) {
    auto step = stmt->step();
    if (!step) return step.error();
    if (*step == db::StepResult::kDone) break;
    auto id = stmt->read_i64(0);
    auto path = stmt->read_text(1);
    if (!id || !path) continue;
    if (!search::is_path_within(*path, folder)) continue;
    bool covered = false;
    for (const auto& other : others) {
      if (search::is_path_within(*path, other)) {
        covered = true;
        break;
      }
    }
    if (!covered) ids.push_back(*id);
  }
  return ids;
}

// Every stored spelling of `folder` (already normal).
Result<std::vector<std::string>> same_folder_rows(db::Connection& conn, const std::string& folder) {
  auto stmt = conn.prepare("SELECT path FROM watched_folders");
  if (!stmt) return stmt.error();
  std::vector<std::string> out;
  while (true) {
    auto step = stmt->step();
    if (!step) return step.error();
    if (*step == db::StepResult::kDone) break;
    auto path = stmt->read_text(0);
    if (path && platform::normal_folder_path(*path) == folder) out.push_back(std::move(*path));
  }
  return out;
}

}  // namespace

Answer cmd_add_watched_folder(AppState& state, const std::string& given_path) {
  // An empty folder text would cover every path of the library.
  if (text::trim_white_space(given_path).empty()) return make_error(kEmptyFolderPathText);
  const std::string folder_path = platform::normal_folder_path(given_path);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder_path, ec)) {
    return make_error(kNotAFolderText + folder_path);
  }
  std::lock_guard lock(state.db->mutex);
  auto st = db::execute_statement(
      state.db->conn,
      "INSERT OR IGNORE INTO watched_folders (path, added_at) VALUES (?1, datetime('now'))",
      folder_path);
  if (!st) return st.error();
  return std::string("null");
}

Answer cmd_get_watched_folders(AppState& state, const platform::AppHandle& app) {
  std::optional<std::string> hidden;
  if (auto dir = history::canonical_conversations_dir(app)) hidden = search::normalize_path(*dir);
  std::vector<WatchedFolder> folders;
  {
    std::lock_guard lock(state.db->mutex);
    auto stmt = state.db->conn.prepare("SELECT id, path, added_at FROM watched_folders");
    if (!stmt) return stmt.error();
    while (true) {
      auto step = stmt->step();
      // A failing step is an error, never a shorter list.
      if (!step) return step.error();
      if (*step == db::StepResult::kDone) break;
      auto id = stmt->read_i64(0);
      auto path = stmt->read_text(1);
      auto added_at = stmt->read_text(2);
      if (!id || !path || !added_at) continue;
      if (hidden && search::normalize_path(*path) == *hidden) continue;
      folders.push_back(WatchedFolder{*id, std::move(*path), std::move(*added_at)});
    }
  }
  return watched_folders_to_json(folders);
}

Result<std::vector<std::string>> collect_other_watched_paths(db::Connection& conn,
                                                             const std::string& folder) {
  auto stmt = conn.prepare("SELECT path FROM watched_folders");
  if (!stmt) return stmt.error();
  std::vector<std::string> paths;
  while (true) {
    auto step = stmt->step();
    // A shorter list here would let the removal take files another folder still covers.
    if (!step) return step.error();
    if (*step == db::StepResult::kDone) break;
    auto path = stmt->read_text(0);
    // Rows of older libraries may spell the same folder differently ("/a/", "/a//").
    if (path && platform::normal_folder_path(*path) != folder) paths.push_back(std::move(*path));
  }
  return paths;
}

Status remove_files_under_folder(db::Connection& conn, const std::string& folder,
                                 const std::vector<std::string>& others) {
  auto ids = ids_to_remove(conn, folder, others);
  if (!ids) return ids.error();
  if (ids->empty()) return {};
  if (auto st = db::fts_delete_rows(conn, *ids); !st) return st;
  auto st = execute_for_ids(conn, "UPDATE activity_log SET file_id = NULL WHERE file_id IN ", *ids);
  if (!st) return st;
  return execute_for_ids(conn, "DELETE FROM files WHERE id IN ", *ids);
}

Answer cmd_remove_watched_folder(AppState& state, const std::string& given_path) {
  const std::string folder_path = platform::normal_folder_path(given_path);
  std::lock_guard lock(state.db->mutex);
  auto& conn = state.db->conn;
  // One transaction: a crash keeps either the folder with all its files or neither.
  auto tx = db::Transaction::begin(conn);
  if (!tx) return tx.error();
  auto others = collect_other_watched_paths(conn, folder_path);
  if (!others) return others.error();
  if (auto st = remove_files_under_folder(conn, folder_path, *others); !st) return st.error();
  auto spellings = same_folder_rows(conn, folder_path);
  if (!spellings) return spellings.error();
  for (const auto& spelling : *spellings) {
    auto st = db::execute_statement(conn, "DELETE FROM watched_folders WHERE path=?1", spelling);
    if (!st) return st.error();
  }
  if (auto done = tx->commit(); !done) return done.error();
  return std::string("null");
}

}  // namespace quelvora::app
