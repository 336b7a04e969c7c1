// Carrying out one confirmed file operation (move, rename, delete to the trash) on disk and in the
// library, with its activity-log row or failure row. Nothing is ever replaced or copied; both
// ends must lie inside a watched folder, and a kill at any moment leaves the disk and the rows in
// agreement after the next start (pending_operations.h). Every function keeps the held connection
// through its disk work.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "db/connection.h"
#include "db/records.h"
#include "file_ops/path_guard.h"

namespace quelvora::file_ops {

// The batch that the page sends with every operation of one confirmation.
struct Batch {
  std::string id;
  std::optional<std::string> title;
};

// The whole command: resolution, dispatch, the failure row. Gives the answer text on success
// (the new path, or "deleted") or the error text; a path that cannot be resolved is an error.
Result<std::string> execute_file_operation(db::Connection& conn, const FileOperation& op,
                                           const std::optional<Batch>& batch,
                                           const PathGuard& guard);

// Settles the operations a kill or power loss interrupted; run once at start-up, before any
// other use of the library.
Status reconcile_pending_operations(db::Connection& conn);

}  // namespace quelvora::file_ops
