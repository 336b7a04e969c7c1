#include <memory>
#include <mutex>

#include "app/command_bodies.h"
#include "db/categories.h"
#include "db/file_queries.h"
#include "db/fts.h"
#include "db/records_json.h"
#include "file_ops/activity_log.h"
#include "platform/paths.h"
#include "text/path_text.h"
#include "text/unicode.h"

namespace quelvora::app {
namespace {

// Two category names that the page shows alike (underscores as spaces, first letters capitalised,
// runs of white space as one) are one category to the user, whatever their case.
std::string shown_name_key(std::string_view name) {
  std::string spaced;
  bool gap = false;
  for (char c : name) {
    const bool space = c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (space) {
      gap = !spaced.empty();
      continue;
    }
    if (gap) spaced += ' ';
    gap = false;
    spaced += c;
  }
  return text::to_lower(spaced);
}

// The name as the page shows it: the pieces between underscores, each with its first letter
// upper-cased (ASCII letters only), joined by spaces.
std::string shown_name(std::string_view name) {
  std::string shown;
  bool piece_start = true;
  for (char c : name) {
    if (c == '_') {
      piece_start = true;
      continue;
    }
    if (piece_start && !shown.empty()) shown += ' ';
    shown += piece_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    piece_start = false;
  }
  return shown;
}

}  // namespace

// The list is written straight from the rows, a page at a time: the records in between would
// cost more than the rows, and the whole list under one lock would hold every other command up.
platform::AnswerPieces cmd_get_files_pieces(std::shared_ptr<AppState> state) {
  auto pages = std::make_shared<db::AllFilesPages>(
      [folders = platform::current_system_folders()](std::string_view path) {
        return text::is_system_path(path, folders);
      },
      kFileListPageBytes);
  return [state = std::move(state), pages](std::string& out) -> Result<bool> {
    auto conn = state->db->lock();
    return pages->next(*conn, out);
  };
}

Answer cmd_get_files(AppState& state) {
  // Kept alive by the caller for the whole call.
  platform::AnswerPieces pieces =
      cmd_get_files_pieces(std::shared_ptr<AppState>(std::shared_ptr<AppState>(), &state));
  std::string out;
  for (;;) {
    Result<bool> more = pieces(out);
    if (!more) return more.error();
    if (!*more) return out;
  }
}

Answer cmd_list_library_files(AppState& state) {
  const auto folders = platform::current_system_folders();
  auto conn = state.db->lock();
  return db::file_list_json(
      *conn, [&](std::string_view path) { return text::is_system_path(path, folders); });
}

Answer cmd_get_file_preview(AppState& state, int64_t file_id) {
  std::optional<FileRecord> file;
  {
    auto conn = state.db->lock();
    auto found = db::get_file_by_id(*conn, file_id);
    if (!found) return found.error();
    file = std::move(*found);
  }
  if (!file) return make_error(kFileNotFoundText);
  return file_preview_to_json(*file);
}

Answer cmd_get_categories(AppState& state) {
  std::vector<Category> categories;
  {
    auto conn = state.db->lock();
    auto listed = db::list_categories(*conn);
    if (!listed) return listed.error();
    categories = std::move(*listed);
  }
  return categories_to_json(categories);
}

Answer cmd_create_category(AppState& state, const std::string& name, const std::string& color) {
  auto conn = state.db->lock();
  auto existing = db::list_categories(*conn);
  if (!existing) return existing.error();
  const std::string key = shown_name_key(name);
  for (const auto& category : *existing) {
    if (shown_name_key(category.name) == key) {
      return make_error("A category named " + shown_name(category.name) + " already exists");
    }
  }
  auto id = db::insert_category(*conn, name, color);
  if (!id) return id.error();
  return std::to_string(*id);
}

Answer cmd_toggle_category_hidden(AppState& state, int64_t category_id, bool hidden) {
  auto conn = state.db->lock();
  auto st = db::set_category_hidden(*conn, category_id, hidden);
  if (!st) return st.error();
  return std::string("null");
}

Answer cmd_delete_category(AppState& state, int64_t category_id) {
  auto locked = state.db->lock();
  auto& conn = *locked;
  auto builtin = db::category_is_builtin(conn, category_id);
  if (!builtin) return builtin.error();
  if (*builtin) return make_error(kBuiltinCategoryText);
  auto st = db::delete_category(conn, category_id);
  if (!st) return st.error();
  return std::string("null");
}

Answer cmd_reassign_file_category(AppState& state, int64_t file_id, const std::string& new_category,
                                  const std::optional<std::string>& new_cluster) {
  const std::string& cluster = new_cluster ? *new_cluster : new_category;
  auto locked = state.db->lock();
  auto& conn = *locked;
  auto tx = db::Transaction::begin(conn);
  if (!tx) return tx.error();
  auto st = db::set_file_category(conn, file_id, new_category, cluster);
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
    auto conn = state.db->lock();
    auto read = file_ops::get_activity_log(*conn, limit);
    if (!read) return read.error();
    entries = std::move(*read);
  }
  return activity_log_to_json(entries);
}

}  // namespace quelvora::app
