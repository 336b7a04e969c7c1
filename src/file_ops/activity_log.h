// The activity log of file operations: reading it, undoing an entry, and where a moved file was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "db/records.h"
#include "file_ops/path_guard.h"

namespace quelvora::file_ops {

inline constexpr const char* kCannotUndoDeleteText =
    "Cannot undo delete \xE2\x80\x94 the file was moved to the Trash; restore it from there";
inline constexpr const char* kUnknownUndoText = "Unknown operation";

// The newest `limit` entries, newest first (a negative limit gives every entry); one unreadable
// row fails the whole listing with the database's error.
Result<std::vector<ActivityLogEntry>> get_activity_log(db::Connection& conn, int64_t limit);

// Reverses a logged move or rename on disk and in the library and marks the entry undone, all
// or nothing: nothing is replaced, so an entry whose old place is occupied again stays not undone.
// Both ends pass the guards the operation passed, and the object at the entry's new place must be
// the one the operation moved (where that was recorded). A move's own folders go again once
// empty. Gives "Undo successful for operation: {op}" or the error text ("Query returned no rows"
// for an unknown or already undone id).
Result<std::string> undo_operation(db::Connection& conn, int64_t log_id, const PathGuard& guard);

// The path the file had before its newest recorded move, nothing when no move is recorded, or the
// database's error.
Result<std::optional<std::string>> find_original_location(db::Connection& conn, int64_t file_id,
                                                          const std::string& current_path);

}  // namespace quelvora::file_ops
