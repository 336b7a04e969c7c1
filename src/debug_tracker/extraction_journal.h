// The extraction log's journal: whole lines appended and synced, read back without a torn end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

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

// Gives the journal's complete lines, in order, to `each` until it answers false; empty lines and
// a last line without its line feed (cut off by a kill) are left out. Reads a piece at a time, so
// a long journal is never in memory whole. False when there is no journal at all.
bool for_each_line(const std::string& path, const std::function<bool(std::string_view)>& each);

// Removes the journal and syncs its folder.
bool remove(const std::string& path);

// Syncs the folder holding `file_path`, so a new or renamed file's name is on disk.
void sync_folder_of(const std::string& file_path);

}  // namespace quelvora::debug_tracker::journal
