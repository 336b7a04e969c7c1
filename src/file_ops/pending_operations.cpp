/*
 * Lets a move, rename, delete or undo survive a kill: a row describing the change is committed
 * first, then the disk is changed, then the library rows are written and the pending row is
 * removed in one transaction. carry_out runs that sequence for a live operation;
 * reconcile_pending_operations takes the rows left behind and compares object identities on the
 * disk to decide whether to finish or drop each. Both use finish, so the library rows come from
 * the same code either way. The queries at the end read back the identities and created folders
 * logged by finished operations.
 */
#include "file_ops/pending_operations.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "file_ops/beneath.h"
#include "file_ops/internal.h"
#include "file_ops/path_guard.h"
#include "file_ops/path_rules.h"
#include "file_ops/row_updates.h"
#include "file_ops/trash.h"
#include "platform/durable_file.h"
#include "platform/paths.h"

namespace quelvora::file_ops {

namespace {

constexpr const char* kInsertPending =
    "INSERT INTO pending_file_operations (operation, log_id, row_id, source, target, filename, "
    "batch_id, batch_title, device, inode, birth_time, is_folder, created_folders, "
    "removed_folders) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
// pending_from_row reads these columns by index, 0 for id to 14 for removed_folders, so the order
// here must match it. Sorting by id handles the operations in the order they were recorded.
constexpr const char* kSelectPending =
    "SELECT id, operation, log_id, row_id, source, target, filename, batch_id, batch_title, "
    "device, inode, birth_time, is_folder, created_folders, removed_folders FROM "
    "pending_file_operations ORDER BY id";
constexpr const char* kInsertObject =
    "INSERT INTO operation_objects (log_id, device, inode, birth_time, is_folder, "
    "created_folders, source_folders) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* kSelectSourceFolders =
    "SELECT source_folders FROM operation_objects WHERE log_id=?1";
// json_each turns each stored created_folders array into rows, so the folder is compared with
// whole entries and "/w/a" does not match an entry "/w/ab".
constexpr const char* kMoveMadeFolder =
    "SELECT 1 FROM operation_objects, json_each(operation_objects.created_folders) WHERE "
    "json_each.value = ?1 LIMIT 1";
constexpr const char* kSelectObject =
    "SELECT device, inode, birth_time, is_folder FROM operation_objects WHERE log_id=?1";

struct KindName {
  PendingKind kind;
  const char* name;
};
// These texts are stored in the pending rows, so a changed name makes rows written under the old
// one unknown to kind_from.
constexpr KindName kKindNames[] = {{PendingKind::kMove, "move"},
                                   {PendingKind::kRename, "rename"},
                                   {PendingKind::kDelete, "delete"},
                                   {PendingKind::kUndoMove, "undo move"},
                                   {PendingKind::kUndoRename, "undo rename"}};

const char* kind_name(PendingKind kind) {
  for (const auto& k : kKindNames) {
    if (k.kind == kind) return k.name;
  }
  return "";
}

std::optional<PendingKind> kind_from(const std::string& name) {
  for (const auto& k : kKindNames) {
    if (name == k.name) return k.kind;
  }
  return std::nullopt;
}

bool is_undo(PendingKind kind) {
  return kind == PendingKind::kUndoMove || kind == PendingKind::kUndoRename;
}

// A path may hold bytes that are not UTF-8, on which the default dump throws; the replace handler
// writes U+FFFD for them instead, so recording the operation does not fail there.
std::string folders_json(const std::vector<std::string>& folders) {
  return nlohmann::json(folders).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// [[device, inode], ...]
std::string identities_json(const std::vector<ObjectId>& ids) {
  nlohmann::json out = nlohmann::json::array();
  // Two numbers in braces become a JSON array, so the ids 2049/77 and 2049/5 give
  // [[2049,77],[2049,5]]. The birth time is not stored.
  for (const auto& id : ids) out.push_back({id.device, id.inode});
  return out.dump();
}

// Reads what identities_json wrote. One malformed item voids the whole list, as the position of an
// entry carries meaning: the first is the innermost folder, and a gap would shift the rest.
std::vector<ObjectId> identities_from(const std::string& text) {
  std::vector<ObjectId> out;
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& item : parsed) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_number_integer() ||
        !item[1].is_number_integer()) {
      return {};
    }
    out.push_back(ObjectId{item[0].get<int64_t>(), item[1].get<int64_t>(), std::nullopt, true});
  }
  return out;
}

std::vector<std::string> folders_from(const std::string& text) {
  std::vector<std::string> out;
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& item : parsed) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Commits wait for the disk while a file operation runs: its pending record must be on the disk
// before the disk change it describes, or a power loss could keep the change and lose the record.
// An operation that cannot have this (SQLite refuses the setting inside an open transaction, whose
// commit would not be the record's anyway) does not run.
class DurableCommits {
 public:
  // Must run before record, whose commit is the one that has to reach the disk. The object
  // returned holds the setting until it is destroyed, so it has to outlive the whole operation.
  static Result<DurableCommits> begin(db::Connection& conn) {
    if (auto st = conn.execute_batch("PRAGMA synchronous=FULL;"); !st) return st.error();
    return DurableCommits(conn);
  }
  // The moved-from object gives up the connection; otherwise its destructor would switch back to
  // NORMAL while the operation still runs.
  DurableCommits(DurableCommits&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  DurableCommits& operator=(DurableCommits&&) = delete;
  // A failure here only leaves the slower, safer setting.
  ~DurableCommits() {
    if (conn_) (void)conn_->execute_batch("PRAGMA synchronous=NORMAL;");
  }

 private:
  explicit DurableCommits(db::Connection& conn) : conn_(&conn) {}
  db::Connection* conn_;
};

// With no transaction open the insert commits on its own, so the row is committed when execute
// returns. The new id goes into op because forget needs it later.
Status record(db::Connection& conn, PendingOperation& op) {
  auto stmt = db::prepare_bound(conn, kInsertPending, std::string(kind_name(op.kind)), op.log_id,
                                op.row_id, op.source, op.target, op.filename, op.batch_id,
                                op.batch_title, op.object.device, op.object.inode,
                                op.object.birth_time, int64_t{op.object.is_folder ? 1 : 0},
                                folders_json(op.created_folders), folders_json(op.removed_folders));
  if (!stmt) return stmt.error();
  if (auto st = stmt->execute(); !st) return st;
  op.id = conn.last_insert_rowid();
  return {};
}

Status forget(db::Connection& conn, int64_t id) {
  return db::execute_statement(conn, "DELETE FROM pending_file_operations WHERE id=?1", id);
}

// An unreadable column or an unknown kind gives an error instead of a half-filled operation. NULL
// is expected only in the columns read with a read_optional call.
Result<PendingOperation> pending_from_row(const db::Statement& row) {
  PendingOperation op;
  auto id = row.read_i64(0);
  auto kind_text = row.read_text(1);
  auto log_id = row.read_optional_i64(2);
  auto row_id = row.read_optional_i64(3);
  auto source = row.read_text(4);
  auto target = row.read_optional_text(5);
  auto filename = row.read_optional_text(6);
  auto batch_id = row.read_optional_text(7);
  auto batch_title = row.read_optional_text(8);
  auto device = row.read_i64(9);
  auto inode = row.read_i64(10);
  auto birth = row.read_optional_i64(11);
  auto folder = row.read_i64(12);
  auto created = row.read_text(13);
  auto removed = row.read_text(14);
  if (!id || !kind_text || !log_id || !row_id || !source || !target || !filename || !batch_id ||
      !batch_title || !device || !inode || !birth || !folder || !created || !removed) {
    return make_error("An unreadable pending file operation");
  }
  auto kind = kind_from(*kind_text);
  if (!kind) return make_error("An unknown pending file operation: " + *kind_text);
  op.id = *id;
  op.kind = *kind;
  op.log_id = *log_id;
  op.row_id = *row_id;
  op.source = std::move(*source);
  op.target = target->value_or("");
  op.filename = std::move(*filename);
  op.batch_id = std::move(*batch_id);
  op.batch_title = std::move(*batch_title);
  op.object = ObjectId{*device, *inode, *birth, *folder != 0};
  op.created_folders = folders_from(*created);
  op.removed_folders = folders_from(*removed);
  return op;
}

Status insert_move_transaction(db::Connection& conn, std::optional<int64_t> id,
                               const std::string& from, const std::string& to) {
  return db::execute_statement(
      conn, "INSERT INTO move_transactions (file_id, original_path, new_path) VALUES (?1, ?2, ?3)",
      id, from, to);
}

// Takes the connection's last inserted row id as log_id, so it must directly follow log_activity:
// another insert in between would tie the identity to the wrong entry.
Status record_object(db::Connection& conn, const PendingOperation& op) {
  return db::execute_statement(
      conn, kInsertObject, conn.last_insert_rowid(), op.object.device, op.object.inode,
      op.object.birth_time, int64_t{op.object.is_folder ? 1 : 0}, folders_json(op.created_folders),
      identities_json(op.source_folders));
}

// The file's row follows it to `target`, after stale rows there are retired.
Status follow_file(db::Connection& conn, std::optional<int64_t> id, const std::string& target,
                   const std::optional<std::string>& filename,
                   const std::optional<std::string>& modified_at, const std::string& source) {
  std::vector<int64_t> keep;
  if (id) keep.push_back(*id);
  if (auto st = retire_rows_at(conn, target, keep, false); !st) return st;
  if (!id) return {};
  auto changed = set_row_path(conn, *id, target, filename, modified_at);
  if (!changed) return changed.error();
  // Zero updated rows is only reported, not returned as an error, since the change on the disk has
  // already been made.
  if (*changed == 0 && !filename) {
    std::fprintf(stderr,
                 "Warning: move succeeded on disk but DB path update affected 0 rows for source "
                 "path: %s\n",
                 source.c_str());
  }
  return {};
}

std::optional<Batch> batch_of(const PendingOperation& op) {
  if (!op.batch_id) return std::nullopt;
  return Batch{*op.batch_id, op.batch_title};
}

Status forward_rows(db::Connection& conn, const PendingOperation& op) {
  const auto batch = batch_of(op);
  const bool folder = op.object.is_folder;
  switch (op.kind) {
    case PendingKind::kMove: {
      Status st =
          folder ? move_folder_paths(conn, op.source, op.target)
                 : follow_file(conn, op.row_id, op.target, std::nullopt, now_db_time(), op.source);
      if (!st) return st;
      // Comes before log_activity, since record_object needs the log entry to be the latest
      // insert.
      if (st = insert_move_transaction(conn, op.row_id, op.source, op.target); !st) return st;
      if (st = log_activity(conn, {.operation = "move",
                                   .file_id = op.row_id,
                                   .old_path = op.source,
                                   .new_path = op.target,
                                   .batch = batch});
          !st) {
        return st;
      }
      return record_object(conn, op);
    }
    case PendingKind::kRename: {
      // A renamed folder needs both updates: move_folder_paths for the paths, then follow_file to
      // give its own row the new name.
      if (folder) {
        if (auto st = move_folder_paths(conn, op.source, op.target); !st) return st;
      }
      const std::string name = op.filename.value_or("");
      if (auto st = follow_file(conn, op.row_id, op.target, name, now_db_time(), op.source); !st) {
        return st;
      }
      if (auto st = log_activity(conn, {.operation = "rename",
                                        .file_id = op.row_id,
                                        .old_path = op.source,
                                        .new_path = op.target,
                                        .old_name = final_component(op.source).value_or(""),
                                        .new_name = name,
                                        .batch = batch});
          !st) {
        return st;
      }
      return record_object(conn, op);
    }
    case PendingKind::kDelete: {
      if (auto st = log_activity(conn, {.operation = "delete",
                                        .file_id = op.row_id,
                                        .old_path = op.source,
                                        .old_name = final_component(op.source).value_or(""),
                                        .batch = batch});
          !st) {
        return st;
      }
      return op.row_id ? hide_row(conn, *op.row_id) : Status();
    }
    default:
      return {};
  }
}

// Source and target are those of the undo itself, so the rows move in the same direction as the
// object did on the disk.
Status undo_rows(db::Connection& conn, const PendingOperation& op) {
  const bool folder = op.object.is_folder;
  const bool move = op.kind == PendingKind::kUndoMove;
  if (folder) {
    if (auto st = move_folder_paths(conn, op.source, op.target); !st) return st;
  }
  // True for files and for renamed folders, false only for an undone folder move, where
  // move_folder_paths was the whole path update; forward_rows makes the same split.
  if (!folder || !move) {
    // A file keeps the modification time of the operation it reverses.
    if (auto st = follow_file(conn, op.row_id, op.target, op.filename, std::nullopt, op.source);
        !st) {
      return st;
    }
  }
  return db::execute_statement(conn, "UPDATE activity_log SET undone=1 WHERE id=?1",
                               op.log_id.value_or(0));
}

// The folders an undone move had created, innermost first, while they are empty; a folder that
// has become a watched folder stays.
void remove_move_folders(db::Connection& conn, const std::vector<std::string>& folders) {
  const std::vector<std::string> watched =
      watched_folder_texts(conn).value_or(std::vector<std::string>());
  // The order of the input is kept, since remove_folders_beneath walks the list from its end to
  // reach the innermost folder first.
  std::vector<std::string> removable;
  for (const auto& folder : folders) {
    if (std::find(watched.begin(), watched.end(), folder) == watched.end()) {
      removable.push_back(folder);
    }
  }
  remove_folders_beneath(conn, removable);
}

// The rows that record a finished change, and the end of its pending record, all or nothing.
Status finish(db::Connection& conn, const PendingOperation& op) {
  if (is_undo(op.kind)) remove_move_folders(conn, op.removed_folders);
  auto tx = db::Transaction::begin(conn);
  if (!tx) return tx.error();
  Status st = is_undo(op.kind) ? undo_rows(conn, op) : forward_rows(conn, op);
  if (!st) return st;
  if (st = forget(conn, op.id); !st) return st;
  return tx->commit();
}

// Looks at the one place that tells: a delete happened when the object is gone from its source,
// the other kinds when it is at the target. Comparing identities keeps a different file of the
// same name from being taken for it.
Result<bool> happened(const PendingOperation& op) {
  const std::string& place = op.kind == PendingKind::kDelete ? op.source : op.target;
  std::optional<ObjectId> found;
  QV_ASSIGN_OR_RETURN(found, object_at(place));
  const bool there = found && found->same_object(op.object);
  return op.kind == PendingKind::kDelete ? !there : there;
}

// A folder this operation made, to remove again should the operation fail.
struct MadeFolder {
  // A descriptor of its own, so the folder is removed from the parent it was made in even if paths
  // have changed since.
  platform::UniqueFd parent;
  std::string name;
};

// Goes from the innermost folder outwards, as an outer one is not empty until the inner one is
// gone. AT_REMOVEDIR refuses a folder that holds something, so files put there meanwhile stay.
void remove_made(std::vector<MadeFolder>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    ::unlinkat(it->parent.get(), it->name.c_str(), AT_REMOVEDIR);
  }
  made.clear();
}

// The target's missing folders, each made in the one before it and opened again with no link
// followed, so a link swapped in for a new folder fails the operation; gives the innermost.
Result<platform::UniqueFd> make_folders(const Place& to, std::vector<MadeFolder>& made) {
  auto at = open_folder_beneath(to.folder.get(), "");
  if (!at) return at.error();
  platform::UniqueFd folder = std::move(*at);
  for (const auto& name : to.missing) {
    // Another program may have made the folder since the target was located. EEXIST is accepted,
    // but such a folder is not added to made and so is not removed on failure.
    if (::mkdirat(folder.get(), name.c_str(), 0777) == 0) {
      (void)platform::sync_folder(folder.get());
      // The descriptor is duplicated because folder moves on to the new level below.
      made.push_back({platform::UniqueFd(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0)), name});
    } else if (errno != EEXIST) {
      return system_error(platform::os_error_text(errno), errno);
    }
    auto next = open_folder_beneath(folder.get(), name);
    if (!next) {
      const int err = next.error().system_errno();
      if (err == ELOOP || err == EXDEV) {
        return make_error(changed_text(to.path));
      }
      return next.error();
    }
    folder = std::move(*next);
  }
  return folder;
}

// The rename, kept only when what arrived is the object that was checked.
Status move_checked(const Place& from, int into, const std::string& name, const ObjectId& object) {
  // A check before the rename alone would leave a gap in which the source could be swapped, so the
  // object is looked up again where it arrived. A failed lookup counts as a mismatch and also
  // sends it back.
  if (auto st = rename_between(from.folder.get(), from.name, into, name); !st) return st;
  auto there = object_in(into, name).value_or(std::nullopt);
  if (there && there->same_object(object)) return {};
  (void)rename_between(into, name, from.folder.get(), from.name);
  return make_error(changed_text(from.path));
}

}  // namespace

// Once the row is recorded, a failure up to and including the disk change leaves through drop.
// After the change the pending row goes only when finish commits or when the object is back at its
// source.
Status carry_out(db::Connection& conn, PendingOperation& op, const Place& from, const Place* to) {
  auto durable = DurableCommits::begin(conn);
  if (!durable) return durable.error();
  if (auto st = record(conn, op); !st) return st;
  std::vector<MadeFolder> made;
  // Captures made by reference, so it removes whichever folders exist at the time of the call, and
  // only then the pending row. If the process dies in between, the row is still there and the next
  // start removes the folders.
  auto drop = [&](Status st) {
    remove_made(made);
    (void)forget(conn, op.id);
    return st;
  };
  platform::UniqueFd into;
  if (to) {
    auto folder = make_folders(*to, made);
    if (!folder) return drop(folder.error());
    into = std::move(*folder);
  }
  // Held in memory only: the pending row has no column for it, so a move finished by
  // reconcile_pending_operations logs an empty list.
  if (op.kind == PendingKind::kMove) op.source_folders = folders_up_from(from.folder.get());
  auto before = object_in(from.folder.get(), from.name);
  if (!before) return drop(before.error());
  const std::optional<ObjectId>& there = *before;
  if (!there || !there->same_object(op.object)) {
    return drop(make_error(changed_text(from.path)));
  }
  Status disk =
      to ? move_checked(from, into.get(), to->name, op.object) : trash_place(from, op.object);
  if (!disk) return drop(disk);
  (void)platform::sync_folder(from.folder.get());
  // A rename changes two folders, and both are synced before finish, so that the committed rows do
  // not get ahead of the disk change they describe.
  if (to) (void)platform::sync_folder(into.get());
  Status rows = finish(conn, op);
  if (rows) return rows;
  // A delete has no way back here, so this error stands for it and its pending row stays.
  Status back = make_error("it cannot be taken back");
  if (to) back = rename_between(into.get(), to->name, from.folder.get(), from.name);
  // With the object back at its source the operation counts as not done, so the new folders and
  // the pending row go too.
  if (back) return drop(rows);
  std::fprintf(stderr, "Warning: a disk change has no record in the library yet (%s): %s\n",
               rows.error().message.c_str(), back.error().message.c_str());
  return rows;
}

void remove_folders_beneath(db::Connection& conn, const std::vector<std::string>& paths) {
  // The list runs from outermost to innermost and is walked backwards: /w/a/b has to go before
  // /w/a can be empty.
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    if (auto place = locate_folder(conn, *it)) {
      ::unlinkat(place->folder.get(), place->name.c_str(), AT_REMOVEDIR);
    }
  }
}

Status reconcile_pending_operations(db::Connection& conn) {
  // All rows are read before the first is handled, and the block ends the statement, so no read is
  // open while finish and forget change the table.
  std::vector<PendingOperation> ops;
  {
    auto stmt = conn.prepare(kSelectPending);
    if (!stmt) return stmt.error();
    QV_ASSIGN_OR_RETURN(ops, db::collect_rows<PendingOperation>(*stmt, pending_from_row));
  }
  for (const auto& op : ops) {
    auto done = happened(op);
    // If the disk cannot be examined the answer is unknown, so this row and those after it are
    // kept for another start.
    if (!done) return done.error();
    const std::string what = std::string(kind_name(op.kind)) + " of " + quoted_for_log(op.source) +
                             (op.target.empty() ? "" : " to " + quoted_for_log(op.target));
    if (*done) {
      if (auto st = finish(conn, op); !st) {
        std::fprintf(stderr, "[FILE_OPS] Could not record the interrupted %s: %s\n", what.c_str(),
                     st.error().message.c_str());
        continue;
      }
      std::fprintf(stderr, "[FILE_OPS] Recorded the interrupted %s\n", what.c_str());
    } else {
      // The change did not happen, so folders made ahead for it are removed if empty, before the
      // row that lists them is forgotten.
      remove_folders_beneath(conn, op.created_folders);
      // A delete writes its .trashinfo before the rename; killed between the two, it leaves a
      // trash entry with no file, which the file manager would show.
      if (op.kind == PendingKind::kDelete) remove_unfinished_trash_info(op.source);
      if (auto st = forget(conn, op.id); !st) return st;
      auto at_source = object_at(op.source).value_or(std::nullopt);
      // Affects the message only: the pending row is already gone, whether or not the object was
      // found.
      const bool unchanged = at_source && at_source->same_object(op.object);
      std::fprintf(stderr, "[FILE_OPS] Dropped the interrupted %s: %s\n", what.c_str(),
                   unchanged ? "the disk was not changed" : "its object is at neither place");
    }
  }
  return {};
}

Result<std::optional<ObjectId>> logged_object(db::Connection& conn, int64_t log_id) {
  auto stmt = db::prepare_bound(conn, kSelectObject, log_id);
  if (!stmt) return stmt.error();
  auto step = stmt->step();
  if (!step) return step.error();
  if (*step == db::StepResult::kDone) return std::optional<ObjectId>();
  auto device = stmt->read_i64(0);
  auto inode = stmt->read_i64(1);
  auto birth = stmt->read_optional_i64(2);
  auto folder = stmt->read_i64(3);
  if (!device || !inode || !birth || !folder) return make_error("An unreadable operation identity");
  return std::optional<ObjectId>(ObjectId{*device, *inode, *birth, *folder != 0});
}

Result<std::vector<ObjectId>> logged_source_folders(db::Connection& conn, int64_t log_id) {
  auto stmt = db::prepare_bound(conn, kSelectSourceFolders, log_id);
  if (!stmt) return stmt.error();
  auto step = stmt->step();
  if (!step) return step.error();
  if (*step == db::StepResult::kDone) return std::vector<ObjectId>();
  auto text = stmt->read_text(0);
  if (!text) return text.error();
  return identities_from(*text);
}

Result<std::vector<std::string>> move_made_folders_above(db::Connection& conn,
                                                         const std::string& path) {
  std::vector<std::string> folders;
  // For /w/a/b/f with /w/a and /w/a/b made by moves, the loop asks about /w/a/b, then /w/a, and
  // stops at /w; the result is {/w/a, /w/a/b}. The root ends the climb without a query.
  for (auto at = parent_folder(path); at && *at != "/"; at = parent_folder(*at)) {
    auto stmt = db::prepare_bound(conn, kMoveMadeFolder, *at);
    if (!stmt) return stmt.error();
    auto step = stmt->step();
    if (!step) return step.error();
    if (*step == db::StepResult::kDone) break;
    // Inserting at the front turns the upward climb into outermost first, the order
    // remove_folders_beneath expects.
    folders.insert(folders.begin(), *at);
  }
  return folders;
}

}  // namespace quelvora::file_ops
