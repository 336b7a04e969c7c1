// What the file operations' own sources share behind file_operations.h: their texts, the three
// operations, the activity-log rows and the folder rewrite. Not for use outside file_ops.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "db/connection.h"
#include "file_ops/disk.h"
#include "file_ops/file_operations.h"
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

// One row of activity_log; what is not set is written as NULL.
struct ActivityRecord {
  std::string operation;
  std::optional<int64_t> file_id = std::nullopt;
  std::optional<std::string> old_path = std::nullopt;
  std::optional<std::string> new_path = std::nullopt;
  std::optional<std::string> old_name = std::nullopt;
  std::optional<std::string> new_name = std::nullopt;
  std::optional<std::string> extra_data = std::nullopt;
  std::optional<Batch> batch = std::nullopt;
};

// Writes the row; the database's error.
Status log_activity(db::Connection& conn, const ActivityRecord& record);

// The compact extra_data text of a failure row, keys in alphabetical order.
std::string failure_details_json(const std::string& operation, const std::string& error,
                                 const std::optional<std::string>& old_path,
                                 const std::optional<std::string>& new_path,
                                 const std::optional<std::string>& old_name,
                                 const std::optional<std::string>& new_name);

// Rewrites the rows below folder `old_folder` (exact "/" prefix, byte for byte) to lie below
// `new_folder`, with a fresh modification time, in one transaction; the folder's own row stays.
// Stale rows already below `new_folder` are retired first.
Status move_folder_paths(db::Connection& conn, const std::string& old_folder,
                         const std::string& new_folder);

}  // namespace quelvora::file_ops
