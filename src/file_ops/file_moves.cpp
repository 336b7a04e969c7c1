// The three operations. Each builds its row changes and its disk change and hands both to
// apply_with_disk_change, so the library and the disk never disagree about a file after it.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "file_ops/file_operations.h"
#include "file_ops/row_updates.h"

namespace quelvora::file_ops {

namespace {

// Distinct texts, in order: the spellings under which the source's row may be stored.
std::vector<std::string> spellings(std::initializer_list<std::string> texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  }
  return out;
}

Result<std::string> first_watched_hit(db::Connection& conn, const std::string& name) {
  auto stmt = conn.prepare("SELECT path FROM watched_folders");
  if (!stmt) return stmt.error();
  while (true) {
    auto step = stmt->step();
    if (!step) return step.error();
    if (*step == db::StepResult::kDone) return std::string();
    auto folder = stmt->read_text(0);
    if (!folder) continue;
    if (auto hit = find_file_by_name(*folder, name)) return normalize_lexically(*hit);
  }
}

Status refuse_unless_allowed(db::Connection& conn, const std::string& source,
                             const PathGuard& guard) {
  auto refusal = refusal_for_source(conn, source, guard);
  if (!refusal) return refusal.error();
  if (*refusal) return make_error(**refusal);
  return {};
}

Status insert_move_transaction(db::Connection& conn, std::optional<int64_t> id,
                               const std::string& from, const std::string& to) {
  auto stmt = db::prepare_bound(
      conn, "INSERT INTO move_transactions (file_id, original_path, new_path) VALUES (?1, ?2, ?3)",
      int64_t{0}, from, to);
  if (!stmt) return stmt.error();
  if (auto st = id ? stmt->bind(1, *id) : stmt->bind_null(1); !st) return st;
  return stmt->execute();
}

// The file's row follows it to `target`, after stale rows there are retired.
Status follow_file(db::Connection& conn, std::optional<int64_t> id, const std::string& target,
                   const std::optional<std::string>& filename, const std::string& source_moved) {
  std::vector<int64_t> keep;
  if (id) keep.push_back(*id);
  if (auto st = retire_rows_at(conn, target, keep, false); !st) return st;
  if (!id) return {};
  auto changed = set_row_path(conn, *id, target, filename, now_db_time());
  if (!changed) return changed.error();
  if (*changed == 0 && !filename) {
    std::fprintf(stderr,
                 "Warning: move succeeded on disk but DB path update affected 0 rows for source "
                 "path: %s\n",
                 source_moved.c_str());
  }
  return {};
}

Status rename_back(const std::string& from, const std::string& to) {
  return rename_no_replace(to, from);
}

}  // namespace

Result<std::string> execute_move(db::Connection& conn, int64_t file_id, const std::string& source,
                                 const std::string& new_path, const std::optional<Batch>& batch,
                                 const PathGuard& guard) {
  const std::string received = normalize_lexically(source);
  const auto name = final_component(received);
  if (!name) return make_error(kInvalidFilenameText);
  if (new_path.find('\0') != std::string::npos) return make_error(kInvalidFilenameText);
  std::string moved = received;
  auto kind = entry_kind(moved);
  if (!kind) return kind.error();
  if (*kind == EntryKind::kMissing) {
    auto hit = first_watched_hit(conn, *name);
    if (!hit) return hit.error();
    if (hit->empty()) return make_error("Source path not found on disk: " + source);
    moved = *hit;
    kind = entry_kind(moved);
    if (!kind) return kind.error();
  }
  if (auto st = refuse_unless_allowed(conn, moved, guard); !st) return st.error();
  const bool is_folder = *kind == EntryKind::kFolder;
  const auto parent = parent_folder(moved);
  if (!parent) return make_error(kNoParentText);
  const std::string destination = normalize_lexically(join_path(*parent, new_path));
  std::string target;
  std::string folder_to_create;
  if (is_folder && final_component(destination) == name) {
    target = destination;
    folder_to_create = parent_folder(destination).value_or("");
  } else {
    folder_to_create = destination;
    target = normalize_lexically(join_path(destination, *name));
  }
  std::vector<std::string> created;
  if (!folder_to_create.empty()) {
    auto made = create_folders(folder_to_create);
    if (!made) return made.error();
    created = std::move(*made);
  }
  auto rows = [&]() -> Status {
    auto id = checked_row_id(conn, file_id, spellings({moved, received, source}));
    if (!id) return id.error();
    if (is_folder) {
      if (auto st = move_folder_paths(conn, moved, target); !st) return st;
    } else if (auto st = follow_file(conn, *id, target, std::nullopt, moved); !st) {
      return st;
    }
    if (auto st = insert_move_transaction(conn, *id, moved, target); !st) return st;
    return log_activity(conn, "move", *id, moved, target, std::nullopt, std::nullopt, std::nullopt,
                        batch);
  };
  auto st = apply_with_disk_change(
      conn, rows, [&] { return rename_no_replace(moved, target); },
      [&] { return rename_back(moved, target); });
  if (!st) {
    remove_created_folders(created);
    return st.error();
  }
  return target;
}

Result<std::string> execute_rename(db::Connection& conn, int64_t file_id, const std::string& source,
                                   const std::string& new_name, const std::optional<Batch>& batch,
                                   const PathGuard& guard) {
  if (!is_valid_file_name(new_name)) return make_error(kInvalidNewNameText);
  const std::string from = normalize_lexically(source);
  if (auto st = refuse_unless_allowed(conn, from, guard); !st) return st.error();
  const auto parent = parent_folder(from);
  if (!parent) return make_error(kNoParentText);
  const std::string old_name = final_component(from).value_or("");
  const std::string target = join_path(*parent, new_name);
  auto kind = entry_kind(from);
  if (!kind) return kind.error();
  auto rows = [&]() -> Status {
    auto id = checked_row_id(conn, file_id, spellings({from, source}));
    if (!id) return id.error();
    if (*kind == EntryKind::kFolder) {
      if (auto st = move_folder_paths(conn, from, target); !st) return st;
    }
    if (auto st = follow_file(conn, *id, target, new_name, from); !st) return st;
    return log_activity(conn, "rename", *id, from, target, old_name, new_name, std::nullopt, batch);
  };
  auto st = apply_with_disk_change(
      conn, rows, [&] { return rename_no_replace(from, target); },
      [&] { return rename_back(from, target); });
  if (!st) return st.error();
  return target;
}

Status execute_delete(db::Connection& conn, int64_t file_id, const std::string& path,
                      const std::optional<Batch>& batch, const PathGuard& guard) {
  const std::string target = normalize_lexically(path);
  if (auto st = refuse_unless_allowed(conn, target, guard); !st) return st;
  const std::string old_name = final_component(target).value_or("");
  auto rows = [&]() -> Status {
    auto id = checked_row_id(conn, file_id, spellings({target, path}));
    if (!id) return id.error();
    if (auto st = log_activity(conn, "delete", *id, target, std::nullopt, old_name, std::nullopt,
                               std::nullopt, batch);
        !st) {
      return st;
    }
    if (*id) return hide_row(conn, **id);
    return {};
  };
  return apply_with_disk_change(
      conn, rows, [&] { return remove_entry(target); }, nullptr);
}

}  // namespace quelvora::file_ops
