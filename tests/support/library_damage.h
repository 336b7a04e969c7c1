// Damage to a library file of the kind a disk's own decay does (pages garbled, the file's size
// and modification time unchanged), and the backups a repair leaves beside the library.
#pragma once

#include <string>
#include <vector>

namespace quelvora::test_support {

// Garbles a page of rows halfway through the `files` table of the closed library at `path`, one
// that no start-up step reads when the rows are dated (as indexed rows are) and more than a
// hundred and fifty, and puts back the file's modification time. Fails the running test when it
// cannot.
void garble_a_middle_row_page(const std::string& path);

// The backups "<library>-corrupt-<stamp>.db" beside the library at `db_path`.
std::vector<std::string> library_backups(const std::string& db_path);

}  // namespace quelvora::test_support
