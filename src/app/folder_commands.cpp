/*
 * Adds, lists and removes watched folders, and on removal also takes out the files that no other
 * watched folder covers. A path from the page is first brought to its absolute lexical form, and
 * stored rows are brought to the same form for comparison, so differing spellings count as one
 * folder. Removal collects the other folders first, then deletes files, then the folder's rows,
 * all under one lock.
 */
#include <filesystem>
#include <mutex>

#include "app/command_bodies.h"
#include "db/records_json.h"
#include "db/watched_folders.h"
#include "file_ops/path_guard.h"
#include "history/conversations_dir.h"
#include "text/path_text.h"
#include "text/unicode.h"

namespace quelvora::app {

namespace {

// With folder /a and another watched folder /a/b, the file /a/x.txt is chosen and /a/b/y.txt is
// kept. When /a/b is removed while /a stays watched, nothing is chosen.
Result<std::vector<int64_t>> ids_to_remove(db::Connection& conn, const std::string& folder,
                                           const std::vector<std::string>& others) {
  return db::file_ids_by_path(conn, [&](const std::string& path) {
    if (!text::is_path_within(path, folder)) return false;
    for (const auto& other : others) {
      if (text::is_path_within(path, other)) return false;
    }
    return true;
  });
}

// Every stored spelling of `folder` (already normal).
Result<std::vector<std::string>> same_folder_rows(db::Connection& conn, const std::string& folder) {
  auto paths = db::watched_folder_paths(conn);
  if (!paths) return paths.error();
  std::vector<std::string> out;
  for (auto& path : *paths) {
    if (text::absolute_lexical_form(path) == folder) out.push_back(std::move(path));
  }
  return out;
}

}  // namespace

Answer cmd_add_watched_folder(AppState& state, const std::string& given_path) {
  // An empty folder text would cover every path of the library.
  if (text::trim_white_space(given_path).empty()) return make_error(kEmptyFolderPathText);
  const std::string folder_path = text::absolute_lexical_form(given_path);
  std::error_code ec;
  // With the error code, a missing or unreadable path gives false instead of an exception. The
  // disk is tested before the database is locked.
  if (!std::filesystem::is_directory(folder_path, ec)) {
    return make_error(kNotAFolderText + folder_path);
  }
  auto conn = state.db->lock();
  auto st = db::add_watched_folder(*conn, folder_path);
  if (!st) return st.error();
  if (st = file_ops::remember_watched_folder(*conn, folder_path); !st) return st.error();
  return std::string("null");
}

Answer cmd_get_watched_folders(AppState& state, const platform::AppHandle& app) {
  std::optional<std::string> hidden;
  // If the conversations folder cannot be resolved, hidden stays empty and no row is left out.
  if (auto dir = history::canonical_conversations_dir(app)) hidden = text::comparison_form(*dir);
  std::vector<WatchedFolder> folders;
  {
    auto conn = state.db->lock();
    auto rows = db::list_watched_folders(*conn);
    if (!rows) return rows.error();
    for (auto& row : *rows) {
      if (hidden && text::comparison_form(row.path) == *hidden) continue;
      folders.push_back(std::move(row));
    }
  }
  return watched_folders_to_json(folders);
}

Result<std::vector<std::string>> collect_other_watched_paths(db::Connection& conn,
                                                             const std::string& folder) {
  // A shorter list here would let the removal take files another folder still covers.
  auto stored = db::watched_folder_paths(conn);
  if (!stored) return stored.error();
  std::vector<std::string> paths;
  for (auto& path : *stored) {
    // Rows of older libraries may spell the same folder differently ("/a/", "/a//").
    if (text::absolute_lexical_form(path) != folder) paths.push_back(std::move(path));
  }
  return paths;
}

Status remove_files_under_folder(db::Connection& conn, const std::string& folder,
                                 const std::vector<std::string>& others) {
  auto ids = ids_to_remove(conn, folder, others);
  if (!ids) return ids.error();
  // Having no file to remove counts as success.
  if (ids->empty()) return {};
  return db::delete_file_rows(conn, *ids);
}

Answer cmd_remove_watched_folder(AppState& state, const std::string& given_path) {
  const std::string folder_path = text::absolute_lexical_form(given_path);
  // Declared before tx, so on every return the transaction ends while the lock is still held.
  auto locked = state.db->lock();
  auto& conn = *locked;
  // One transaction: a crash keeps either the folder with all its files or neither.
  auto tx = db::Transaction::begin(conn);
  if (!tx) return tx.error();
  auto others = collect_other_watched_paths(conn, folder_path);
  if (!others) return others.error();
  if (auto st = remove_files_under_folder(conn, folder_path, *others); !st) return st.error();
  auto spellings = same_folder_rows(conn, folder_path);
  if (!spellings) return spellings.error();
  // Deletes by the stored text, not the normal form, so rows "/a/" and "/a" both go.
  for (const auto& spelling : *spellings) {
    auto st = db::delete_watched_folder(conn, spelling);
    if (!st) return st.error();
  }
  if (auto done = tx->commit(); !done) return done.error();
  return std::string("null");
}

}  // namespace quelvora::app
