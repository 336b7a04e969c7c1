#include "file_ops/activity_log.h"

#include <errno.h>

#include "file_ops/beneath.h"
#include "file_ops/disk.h"
#include "file_ops/file_operations.h"
#include "file_ops/path_rules.h"
#include "file_ops/pending_operations.h"
#include "file_ops/places.h"
#include "file_ops/row_updates.h"
#include "platform/paths.h"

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

Result<ActivityLogEntry> entry_from_row(const db::Statement& row) {
  ActivityLogEntry e;
  auto id = row.read_i64(0);
  if (!id) return id.error();
  e.id = *id;
  auto op = row.read_text(1);
  if (!op) return op.error();
  e.operation = std::move(*op);
  auto file_id = row.read_optional_i64(2);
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
    return make_error(std::string(db::kNoRowsMessage), Error::Kind::kNotFound);
  }
  LoggedOperation op;
  auto text = stmt->read_text(0);
  if (!text) return text.error();
  op.operation = std::move(*text);
  auto id = stmt->read_optional_i64(1);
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

// Whether the outermost folder missing on the way back to a move's old place was renamed by hand
// since the move (it stands under another name in the same folder): a removed folder is made
// again, but a renamed one would come back as an empty twin.
Result<bool> renamed_since(db::Connection& conn, int64_t log_id, const Place& to) {
  auto left = logged_source_folders(conn, log_id);
  if (!left) return left.error();
  // The old place's folder is missing.back(); each step out is one folder further up.
  const size_t level = to.missing.size() - 1;
  if (level >= left->size()) return false;
  const ObjectId& wanted = (*left)[level];
  auto names = entry_names(to.folder.get(), ".");
  if (!names) return false;
  for (const auto& name : *names) {
    auto there = object_in(to.folder.get(), name).value_or(std::nullopt);
    if (there && there->is_folder && same_inode(*there, wanted)) return true;
  }
  return false;
}

// Takes the entry's object from `now` back to `before`, under the guards the operation itself
// passed, and only when what stands at `now` is the object the operation moved.
Status reverse_on_disk(db::Connection& conn, int64_t log_id, const LoggedOperation& op,
                       const PathGuard& guard) {
  const std::string& before = *op.old_path;
  const std::string& now = *op.new_path;
  const bool is_move = op.operation == "move";
  auto from = locate_source(conn, now, guard);
  if (!from) return from.error();
  auto to = locate_target(conn, before, before, guard);
  if (!to) return to.error();
  if (!is_move && !to->missing.empty()) {
    return system_error(platform::os_error_text(ENOENT), ENOENT);
  }
  if (is_move && !to->missing.empty()) {
    auto renamed = renamed_since(conn, log_id, *to);
    if (!renamed) return renamed.error();
    if (*renamed) {
      return make_error(folder_gone_text(parent_folder(before).value_or(before)),
                        Error::Kind::kNotFound);
    }
  }
  std::optional<ObjectId> logged;
  QV_ASSIGN_OR_RETURN(logged, logged_object(conn, log_id));
  const ObjectId& found = *from->object;
  if (logged && !found.same_object(*logged)) {
    return make_error("Refused: the " + std::string(found.is_folder ? "folder" : "file") + " at " +
                      now + " is not the one that was " + (is_move ? "moved" : "renamed"));
  }
  PendingOperation pending;
  pending.kind = is_move ? PendingKind::kUndoMove : PendingKind::kUndoRename;
  pending.log_id = log_id;
  pending.source = now;
  pending.target = before;
  pending.object = found;
  if (!is_move) pending.filename = op.old_name.value_or("");
  if (is_move) {
    // Folders that moves made and that this undo leaves empty go too; one whose other files
    // stay is kept (rmdir refuses it), and goes with the undo that empties it.
    auto made = move_made_folders_above(conn, now);
    if (!made) return made.error();
    pending.removed_folders = std::move(*made);
    pending.created_folders = to->missing_paths();
  }
  if (!pending.object.is_folder || !is_move) {
    // The logged id counts only while its row still holds the entry's path.
    auto id = checked_row_id(conn, op.file_id.value_or(0), {now});
    if (!id) return id.error();
    pending.row_id = *id;
  }
  return carry_out(conn, pending, *from, &*to);
}

}  // namespace

Result<std::string> undo_operation(db::Connection& conn, int64_t log_id, const PathGuard& guard) {
  auto op = read_logged_operation(conn, log_id);
  if (!op) return op.error();
  if (op->operation == "move" || op->operation == "rename") {
    Status st = op->old_path && op->new_path ? reverse_on_disk(conn, log_id, *op, guard)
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
  return db::collect_rows<ActivityLogEntry>(*stmt, entry_from_row);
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
