// The categories table as the library view lists and edits it, and a file's category.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "db/records.h"

namespace quelvora::db {

// Every category but "conversation" with the number of its visible files, the fullest first. A
// failure while stepping ends the list with the rows read so far; a row that does not read is
// left out.
Result<std::vector<Category>> list_categories(Connection& conn);

// Adds a user category and gives its row id.
Result<int64_t> insert_category(Connection& conn, const std::string& name,
                                const std::string& color);

Status set_category_hidden(Connection& conn, int64_t category_id, bool hidden);

// Whether the category is built in; kNoRowsMessage when there is no such category.
Result<bool> category_is_builtin(Connection& conn, int64_t category_id);

Status delete_category(Connection& conn, int64_t category_id);

// The file row's category and cluster; its full-text entry is the caller's (fts.h).
Status set_file_category(Connection& conn, int64_t file_id, const std::string& category,
                         const std::string& cluster);

}  // namespace quelvora::db
