// The database side of the file operations: the checked row of a file, and path rewrites that
// keep `files` unique and files_fts in step, each operation in one db::Transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/connection.h"

namespace quelvora::file_ops {

// The row of the file at one of `paths`: `file_id` when that row exists and holds one of them,
// else the first row found by exact path, in order; none when no row holds any of them.
Result<std::optional<int64_t>> checked_row_id(db::Connection& conn, int64_t file_id,
                                              const std::vector<std::string>& paths);

// Removes the rows not in `keep` that hold `path` or lie below it (they describe entries no
// longer on disk, since the operation's target is free): their log entries lose the link and
// their full-text entries go.
Status retire_rows_at(db::Connection& conn, const std::string& path,
                      const std::vector<int64_t>& keep, bool below_too);

// Gives row `id` the path (and, when given, the file name, then its full-text entry); the
// modification time becomes `modified_at` when given. Gives the number of rows changed.
Result<int64_t> set_row_path(db::Connection& conn, int64_t id, const std::string& path,
                             const std::optional<std::string>& filename,
                             const std::optional<std::string>& modified_at);

// Marks row `id` hidden and removes its full-text entry.
Status hide_row(db::Connection& conn, int64_t id);

// The current UTC time in the database's text form.
std::string now_db_time();

}  // namespace quelvora::file_ops
