// The watched-folder rows, and the file rows that go when a folder is removed. Unreadable rows
// are skipped by every read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "db/records.h"

namespace quelvora::db {

// Ids per statement of an IN (...) list, well below SQLite's host-parameter limit.
inline constexpr std::size_t kInListChunk = 500;

// Adds the folder unless a row holds the same text already.
Status add_watched_folder(Connection& conn, const std::string& path);

// Every row; a failing step is an error, never a shorter list.
Result<std::vector<WatchedFolder>> list_watched_folders(Connection& conn);

// The path of every row, as stored.
Result<std::vector<std::string>> watched_folder_paths(Connection& conn);

// Deletes the rows holding exactly this text.
Status delete_watched_folder(Connection& conn, const std::string& path);

// The ids of the file rows whose path `pick` selects.
Result<std::vector<int64_t>> file_ids_by_path(Connection& conn,
                                              const std::function<bool(const std::string&)>& pick);

// Deletes the file rows with their full-text entries; their activity-log entries lose the file
// link. The caller runs it inside a transaction.
Status delete_file_rows(Connection& conn, const std::vector<int64_t>& ids);

}  // namespace quelvora::db
