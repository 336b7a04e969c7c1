#include "file_ops/activity_log.h"

#include "file_ops/disk.h"
#include "file_ops/file_operations.h"
#include "file_ops/row_updates.h"

namespace quelvora::file_ops {

namespace {

constexpr const char* kActivityLogSql =
    "SELECT id, operation, file_id, old_path, new_path, old_name, new_name, extra_data, undone, "
    "created_at, batch_id, batch_title FROM activity_log ORDER BY id DESC LIMIT ?1";

constexpr const char* kOriginalById =
    "SELECT original_path FROM move_transactions WHERE file_id=?1 ORDER BY id DESC LIMIT 1";
constexpr const char* kOriginalByPath =
    "SELECT original_path FROM move_transactions WHERE new_path=?1 ORDER BY id DESC LIMIT 1";

constexpr const char* kUndoableEntry =
    "SELECT operation, file_id, old_path, new_path, old_name, new_name FROM activity_log WHERE "
    "id=?1 AND undone=0";

Result<std::optional<int64_t>> read_optional_i64(const db::Statement& row, int col) {
  if (row.column_type(col) == db::ColumnType::kNull) return std::optional<int64_t>();
  auto v = row.read_i64(col);
  if (!v) return v.error();
  return std::optional<int64_t>(*v);
}

Result<ActivityLogEntry> entry_from_row(const db::Statement& row) {
  ActivityLogEntry e;
  auto id = row.read_i64(0);
  if (!id) return id.error();
  e.id = *id;
  auto op = row.read_text(1);
  if (!op) return op.error();
  e.operation = std::move(*op);
  auto file_id = read_optional_i64(row, 2);
  if (!file_id) return file_id.error();
  e.file_id = *file_id;
  std::optional<std::string>* texts[] = {&e.old_path, &e.new_path, &e.old_name, &e.new_name,
                                         &e.extra_data};
  for (int i = 0; i < 5; ++i) {
    auto t = row.read_optional_text(3 + i);
    if (!t) return t.error();
    *texts[i] = std::move(*t);
  }
  auto undone = row.read_i64(8);
  if (!undone) return undone.error();
  e.undone = *undone != 0;
  auto created = row.read_text(9);
  if (!created) return created.error();
  e.created_at = std::move(*created);
  auto batch_id = row.read_optional_text(10);
  if (!batch_id) return batch_id.error();
  e.batch_id = std::move(*batch_id);
  auto batch_title = row.read_optional_text(11);
  if (!batch_title) return batch_title.error();
  e.batch_title = std::move(*batch_title);
  return e;
}

// The first row's text of a one-parameter query; none when it has no row.
template <class T>
Result<std::optional<std::string>> first_text(db::Connection& conn, const char* sql, const T& arg) {
  auto stmt = db::prepare_bound(conn, sql, arg);
  if (!stmt) return stmt.error();
  auto step = stmt->step();
  if (!step) return step.error();
  if (*step == db::StepResult::kDone) return std::optional<std::string>();
  auto text = stmt->read_text(0);
  if (!text) return text.error();
  return std::optional<std::string>(std::move(*text));
}

struct LoggedOperation {
  std::string operation;
  std::optional<int64_t> file_id;
  std::optional<std::string> old_path;
  std::optional<std::string> new_path;
  std::optional<std::string> old_name;
};

Result<LoggedOperation> read_logged_operation(db::Connection& conn, int64_t log_id) {
  auto stmt = db::prepare_bound(conn, kUndoableEntry, log_id);
  if (!stmt) return stmt.error();
  auto step = stmt->step();
  if (!step) return step.error();
  if (*step == db::StepResult::kDone) {
    return make_error(std::string(db::kNoRowsMessage), db::kNoRowsCode);
  }
  LoggedOperation op;
  auto text = stmt->read_text(0);
  if (!text) return text.error();
  op.operation = std::move(*text);
  auto id = read_optional_i64(*stmt, 1);
  if (!id) return id.error();
  op.file_id = *id;
  std::optional<std::string>* texts[] = {&op.old_path, &op.new_path, &op.old_name};
  for (int i = 0; i < 3; ++i) {
    auto t = stmt->read_optional_text(2 + i);
    if (!t) return t.error();
    *texts[i] = std::move(*t);
  }
  return op;
}

Status mark_undone(db::Connection& conn, int64_t log_id) {
  return db::execute_statement(conn, "UPDATE activity_log SET undone=1 WHERE id=?1", log_id);
}

// The rows follow the entry back from `now` to `before`, then the entry is marked; the disk
// change comes last and decides whether any of it stays.
Status reverse_on_disk(db::Connection& conn, int64_t log_id, const LoggedOperation& op) {
  const std::string& before = *op.old_path;
  const std::string& now = *op.new_path;
  const bool is_move = op.operation == "move";
  auto kind = entry_kind(now);
  if (!kind) return kind.error();
  const bool is_folder = *kind == EntryKind::kFolder;
  std::vector<std::string> created;
  if (auto parent = parent_folder(before); is_move && parent) {
    auto made = create_folders(*parent);
    if (!made) return made.error();
    created = std::move(*made);
  }
  auto rows = [&]() -> Status {
    if (is_folder) {
      if (auto st = move_folder_paths(conn, now, before); !st) return st;
    }
    if (!is_folder || !is_move) {
      // The logged id counts only while its row still holds the entry's path.
      auto id = checked_row_id(conn, op.file_id.value_or(0), {now});
      if (!id) return id.error();
      std::vector<int64_t> keep;
      if (*id) keep.push_back(**id);
      if (auto st = retire_rows_at(conn, before, keep, false); !st) return st;
      if (*id) {
        std::optional<std::string> name;
        if (!is_move) name = op.old_name.value_or("");
        auto changed = set_row_path(conn, **id, before, name, std::nullopt);
        if (!changed) return changed.error();
      }
    }
    return mark_undone(conn, log_id);
  };
  auto st = apply_with_disk_change(
      conn, rows, [&] { return rename_no_replace(now, before); },
      [&] { return rename_no_replace(before, now); });
  if (!st) remove_created_folders(created);
  return st;
}

}  // namespace

Result<std::string> undo_operation(db::Connection& conn, int64_t log_id) {
  auto op = read_logged_operation(conn, log_id);
  if (!op) return op.error();
  if (op->operation == "move" || op->operation == "rename") {
    Status st = op->old_path && op->new_path ? reverse_on_disk(conn, log_id, *op)
                                             : mark_undone(conn, log_id);
    if (!st) return st.error();
  } else if (op->operation == "delete") {
    return make_error(kCannotUndoDeleteText);
  } else {
    return make_error(kUnknownUndoText);
  }
  return "Undo successful for operation: " + op->operation;
}

Result<std::vector<ActivityLogEntry>> get_activity_log(db::Connection& conn, int64_t limit) {
  auto stmt = db::prepare_bound(conn, kActivityLogSql, limit);
  if (!stmt) return stmt.error();
  std::vector<ActivityLogEntry> entries;
  while (true) {
    auto step = stmt->step();
    if (!step) return step.error();
    if (*step == db::StepResult::kDone) break;
    auto entry = entry_from_row(*stmt);
    if (!entry) return entry.error();
    entries.push_back(std::move(*entry));
  }
  return entries;
}

Result<std::optional<std::string>> find_original_location(db::Connection& conn, int64_t file_id,
                                                          const std::string& current_path) {
  if (file_id >= 1) {
    auto by_id = first_text(conn, kOriginalById, file_id);
    if (!by_id || *by_id) return by_id;
  }
  return first_text(conn, kOriginalByPath, current_path);
}

}  // namespace quelvora::file_ops
