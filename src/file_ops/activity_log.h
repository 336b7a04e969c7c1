// The activity log of file operations: reading it, undoing an entry, and where a moved file was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "db/connection.h"

namespace quelvora::file_ops {

// The path the file had before its newest recorded move, nothing when no move is recorded, or the
// database's error. Runs under the database lock that the caller holds.
Result<std::optional<std::string>> find_original_location(db::Connection& conn, int64_t file_id,
                                                          const std::string& current_path);

}  // namespace quelvora::file_ops
