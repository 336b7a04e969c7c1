#include <mutex>

#include "app/command_bodies.h"
#include "db/fts.h"
#include "db/records_json.h"
#include "file_ops/activity_log.h"
#include "indexer/file_queries.h"
#include "search/system_paths.h"

namespace quelvora::app {

namespace {

constexpr const char* kCategoryListSql =
    "SELECT\n"
    "    c.id,\n"
    "    c.name,\n"
    "    c.is_builtin,\n"
    "    c.is_hidden,\n"
    "    c.color,\n"
    "    c.created_at,\n"
    "    COUNT(f.id) as file_count\n"
    "    FROM categories c\n"
    "    LEFT JOIN files f\n"
    "    ON LOWER(TRIM(f.category)) = LOWER(TRIM(c.name))\n"
    "    AND f.is_hidden = 0\n"
    "    WHERE LOWER(TRIM(c.name)) != 'conversation'\n"
    "    GROUP BY c.id, c.name, c.is_builtin, c.is_hidden, c.color, c.created_at\n"
    "    ORDER BY file_count DESC, c.is_builtin DESC, c.name ASC";

Result<Category> category_from_row(const db::Statement& row) {
  Category c;
  auto id = row.read_i64(0);
  auto name = row.read_text(1);
  auto builtin = row.read_i64(2);
  auto hidden = row.read_i64(3);
  auto color = row.read_text(4);
  auto created = row.read_text(5);
  auto count = row.read_i64(6);
  for (const Error* e : {id ? nullptr : &id.error(), name ? nullptr : &name.error(),
                         builtin ? nullptr : &builtin.error(), hidden ? nullptr : &hidden.error(),
                         color ? nullptr : &color.error(), created ? nullptr : &created.error(),
                         count ? nullptr : &count.error()}) {
    if (e != nullptr) return *e;
  }
  return Category{*id, *name, *builtin != 0, *hidden != 0, *color, *created, *count};
}

}  // namespace

// The list is written straight from the rows; the records in between cost more than the rows.
Answer cmd_get_files(AppState& state) {
  const auto folders = search::current_system_folders();
  std::lock_guard lock(state.db->mutex);
  return indexer::all_files_json(
      state.db->conn, [&](std::string_view path) { return search::is_system_path(path, folders); });
}

Answer cmd_list_library_files(AppState& state) {
  const auto folders = search::current_system_folders();
  std::lock_guard lock(state.db->mutex);
  return indexer::file_list_json(
      state.db->conn, [&](std::string_view path) { return search::is_system_path(path, folders); });
}

Answer cmd_get_file_preview(AppState& state, int64_t file_id) {
  std::optional<FileRecord> file;
  {
    std::lock_guard lock(state.db->mutex);
    auto found = indexer::get_file_by_id(state.db->conn, file_id);
    if (!found) return found.error();
    file = std::move(*found);
  }
  if (!file) return make_error(kFileNotFoundText);
  return file_preview_to_json(*file);
}

Answer cmd_get_categories(AppState& state) {
  std::vector<Category> categories;
  {
    std::lock_guard lock(state.db->mutex);
    auto stmt = state.db->conn.prepare(kCategoryListSql);
    if (!stmt) return stmt.error();
    while (true) {
      auto step = stmt->step();
      // A failure while stepping ends the list with the rows read so far.
      if (!step || *step == db::StepResult::kDone) break;
      if (auto c = category_from_row(*stmt)) categories.push_back(std::move(*c));
    }
  }
  return categories_to_json(categories);
}

Answer cmd_create_category(AppState& state, const std::string& name, const std::string& color) {
  std::lock_guard lock(state.db->mutex);
  auto st = db::execute_statement(
      state.db->conn, "INSERT INTO categories (name, is_builtin, color) VALUES (?1, 0, ?2)", name,
      color);
  if (!st) return st.error();
  return std::to_string(state.db->conn.last_insert_rowid());
}

Answer cmd_toggle_category_hidden(AppState& state, int64_t category_id, bool hidden) {
  std::lock_guard lock(state.db->mutex);
  auto st = db::execute_statement(state.db->conn, "UPDATE categories SET is_hidden=?1 WHERE id=?2",
                                  int64_t{hidden ? 1 : 0}, category_id);
  if (!st) return st.error();
  return std::string("null");
}

Answer cmd_delete_category(AppState& state, int64_t category_id) {
  std::lock_guard lock(state.db->mutex);
  auto& conn = state.db->conn;
  auto stmt = db::prepare_bound(conn, "SELECT is_builtin FROM categories WHERE id=?1", category_id);
  if (!stmt) return stmt.error();
  auto step = stmt->step();
  if (!step) return step.error();
  if (*step == db::StepResult::kDone) {
    return make_error(std::string(db::kNoRowsMessage), Error::Kind::kNotFound);
  }
  auto builtin = stmt->read_i64(0);
  if (!builtin) return builtin.error();
  if (*builtin != 0) return make_error(kBuiltinCategoryText);
  auto st = db::execute_statement(conn, "DELETE FROM categories WHERE id=?1", category_id);
  if (!st) return st.error();
  return std::string("null");
}

Answer cmd_reassign_file_category(AppState& state, int64_t file_id, const std::string& new_category,
                                  const std::optional<std::string>& new_cluster) {
  const std::string& cluster = new_cluster ? *new_cluster : new_category;
  std::lock_guard lock(state.db->mutex);
  auto& conn = state.db->conn;
  auto tx = db::Transaction::begin(conn);
  if (!tx) return tx.error();
  auto st = db::execute_statement(conn, "UPDATE files SET category=?1, cluster=?2 WHERE id=?3",
                                  new_category, cluster, file_id);
  if (!st) return st.error();
  // The category is searchable text: its entry changes with it.
  const int64_t ids[] = {file_id};
  if (auto synced = db::fts_sync_rows(conn, ids); !synced) return synced.error();
  if (auto done = tx->commit(); !done) return done.error();
  return std::string("null");
}

Answer cmd_get_activity_log(AppState& state, int64_t limit) {
  std::vector<ActivityLogEntry> entries;
  {
    std::lock_guard lock(state.db->mutex);
    auto read = file_ops::get_activity_log(state.db->conn, limit);
    if (!read) return read.error();
    entries = std::move(*read);
  }
  return activity_log_to_json(entries);
}

}  // namespace quelvora::app
