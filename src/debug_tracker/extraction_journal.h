// The extraction log's journal: whole lines appended and synced, read back without a torn end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/result.h"

namespace quelvora::debug_tracker::journal {

struct Appended {
  std::size_t from = 0;  // where the given lines begin
  std::size_t to = 0;    // the journal's size after them
};

// Appends `lines` (each ending in "\n") and syncs the journal, and its folder when it was new. A
// failed write is cut back off, so the journal is as before; a torn line left by an earlier
// failure is ended first, so the new lines always start a line.
Result<Appended> append(const std::string& path, const std::string& lines);

// Cuts the journal back to `size` bytes and syncs it.
bool cut_back(const std::string& path, std::size_t size);

// The journal's complete lines, in order; a last line without its line feed (cut off by a kill)
// is left out. `exists` tells whether there is a journal at all.
std::vector<std::string> read_lines(const std::string& path, bool& exists);

// Removes the journal and syncs its folder.
bool remove(const std::string& path);

// Syncs the folder holding `file_path`, so a new or renamed file's name is on disk.
void sync_folder_of(const std::string& file_path);

}  // namespace quelvora::debug_tracker::journal
