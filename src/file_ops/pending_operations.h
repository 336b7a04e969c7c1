// Crash-consistent disk changes: each operation is recorded as pending (and committed) before the
// disk is touched, and its rows, log entries and the removal of the record are written in one
// transaction after the disk change. After a kill or power loss the next start looks at the disk
// to tell whether a pending change happened, and finishes or forgets it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "file_ops/disk.h"
#include "file_ops/places.h"

namespace quelvora::file_ops {

struct Batch;

enum class PendingKind { kMove, kRename, kDelete, kUndoMove, kUndoRename };

struct PendingOperation {
  int64_t id = 0;  // set once recorded
  PendingKind kind = PendingKind::kMove;
  std::optional<int64_t> log_id;        // the entry an undo reverses
  std::optional<int64_t> row_id;        // the library row that follows the object
  std::string source;                   // where the object is before the change
  std::string target;                   // where it is after; empty for a delete
  std::optional<std::string> filename;  // the name the row takes (renames and their undo)
  std::optional<std::string> batch_id;
  std::optional<std::string> batch_title;
  ObjectId object;
  std::vector<std::string> created_folders;  // created for the change, outermost first
  std::vector<std::string> removed_folders;  // an undone move's own folders, to remove if empty
  std::vector<ObjectId> source_folders;      // a move's source folder and up, innermost first
};

// Records `op`, makes the target's missing folders, makes the disk change and then writes its
// rows; every disk call goes through the places' descriptors, and the object at the source must
// be `op.object` right before the change and at the target right after it. The record's commit
// waits for the disk; where commits cannot (inside an open transaction) the operation fails
// first. A failure before the disk change leaves nothing behind (no record, no folder); the disk
// change is taken back when its rows cannot be written, and when even that fails the record
// stays for the next start.
// `to` is null for a delete.
Status carry_out(db::Connection& conn, PendingOperation& op, const Place& from, const Place* to);

// Removes the folders at `paths` that are empty, innermost first, each reached beneath its
// watched folder; a folder that cannot be reached so stays.
void remove_folders_beneath(db::Connection& conn, const std::vector<std::string>& paths);

// The identity recorded for a logged move or rename; none for entries written before identities
// were kept.
Result<std::optional<ObjectId>> logged_object(db::Connection& conn, int64_t log_id);

// The identities of the folders that a logged move's object left, innermost first; empty for
// entries written before they were kept.
Result<std::vector<ObjectId>> logged_source_folders(db::Connection& conn, int64_t log_id);

// The folders above `path`, innermost up, that logged moves created, up to the first one that no
// move created; outermost first.
Result<std::vector<std::string>> move_made_folders_above(db::Connection& conn,
                                                         const std::string& path);

}  // namespace quelvora::file_ops
