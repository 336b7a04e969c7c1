// Carrying out one confirmed file operation (move, rename, delete to the trash) on disk and in the
// library, with its activity-log row or failure row. Nothing is ever replaced or copied; both
// ends must lie inside a watched folder, and a kill at any moment leaves the disk and the rows in
// agreement after the next start (pending_operations.h). Every function runs under the database
// mutex that the caller holds, through its disk work.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"
#include "db/records.h"
#include "file_ops/disk.h"
#include "file_ops/path_guard.h"
#include "file_ops/path_rules.h"

namespace quelvora::file_ops {

inline constexpr const char* kNewPathRequiredText = "new_path required for move";
inline constexpr const char* kNewNameRequiredText = "new_name required for rename";
inline constexpr const char* kInvalidFilenameText = "Invalid filename";
inline constexpr const char* kNoParentText = "No parent directory";
inline constexpr const char* kInvalidNewNameText =
    "new_name must be one file name: not empty, not \".\" or \"..\", without \"/\", at most 255 "
    "bytes";

// The batch that the page sends with every operation of one confirmation.
struct Batch {
  std::string id;
  std::optional<std::string> title;
};

// "Skipped {op}: file path is unknown or does not exist."
std::string skipped_text(const std::string& operation);

// The whole command: resolution, dispatch, the failure row. Gives the answer text on success
// (the new path, or "deleted") or the error text; a path that cannot be resolved is an error.
Result<std::string> execute_file_operation(db::Connection& conn, const FileOperation& op,
                                           const std::optional<Batch>& batch,
                                           const PathGuard& guard);

// The trimmed `file_path` when it names an existing entry; when it is a placeholder, the stored
// path of `file_id`'s row when that exists; none otherwise, or the database's error.
Result<std::optional<std::string>> resolve_operation_path(db::Connection& conn,
                                                          const FileOperation& op);

// The refusal of an operation whose `file_id` and `file_path` name different files: the id's
// row holds another path than the given one (existing or not), and the two are not one file
// under two spellings. None when they agree, when the id has no row or the path is a
// placeholder.
Result<std::optional<std::string>> mismatch_refusal(db::Connection& conn, const FileOperation& op);

// The three operations; each refuses what the path guards refuse before touching anything (a
// move's and a rename's target too), and records its object so that an undo acts on it alone.
// `file_id` counts only when its row holds the source; otherwise the row is found by path, so an
// operation never rewrites another file's row. A failure leaves the rows as they were, and the
// disk too unless the failure came after the disk change could not be taken back.
Result<std::string> execute_move(db::Connection& conn, int64_t file_id, const std::string& source,
                                 const std::string& new_path, const std::optional<Batch>& batch,
                                 const PathGuard& guard);
Result<std::string> execute_rename(db::Connection& conn, int64_t file_id, const std::string& source,
                                   const std::string& new_name, const std::optional<Batch>& batch,
                                   const PathGuard& guard);
Status execute_delete(db::Connection& conn, int64_t file_id, const std::string& path,
                      const std::optional<Batch>& batch, const PathGuard& guard);

// One activity-log row; the database's error.
Status log_activity(db::Connection& conn, const std::string& operation,
                    std::optional<int64_t> file_id, const std::optional<std::string>& old_path,
                    const std::optional<std::string>& new_path,
                    const std::optional<std::string>& old_name,
                    const std::optional<std::string>& new_name,
                    const std::optional<std::string>& extra_data,
                    const std::optional<Batch>& batch);

// The "{op}_failed" row with its JSON details.
Status log_failed_operation(db::Connection& conn, const std::string& operation,
                            std::optional<int64_t> file_id,
                            const std::optional<std::string>& old_path,
                            const std::optional<std::string>& new_path,
                            const std::optional<std::string>& old_name,
                            const std::optional<std::string>& new_name, const std::string& error,
                            const std::optional<Batch>& batch);

// The compact extra_data text of a failure row, keys in alphabetical order.
std::string failure_details_json(const std::string& operation, const std::string& error,
                                 const std::optional<std::string>& old_path,
                                 const std::optional<std::string>& new_path,
                                 const std::optional<std::string>& old_name,
                                 const std::optional<std::string>& new_name);

// Settles the operations a kill or power loss interrupted; run once at start-up, before any
// other use of the library.
Status reconcile_pending_operations(db::Connection& conn);

// Rewrites the rows below folder `old_folder` (exact "/" prefix, byte for byte) to lie below
// `new_folder`, with a fresh modification time, in one transaction; the folder's own row stays.
// Stale rows already below `new_folder` are retired first.
Status move_folder_paths(db::Connection& conn, const std::string& old_folder,
                         const std::string& new_folder);

}  // namespace quelvora::file_ops
