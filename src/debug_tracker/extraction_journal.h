// The extraction log's journal: whole lines appended and synced, read back without a torn end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quelvora::debug_tracker::journal {

// An entry is a path and a short preview; a line longer than this is damage, not an entry.
inline constexpr std::size_t kMaxLineBytes = 1u << 20;

struct Appended {
  std::size_t from = 0;  // where the given lines begin
  std::size_t to = 0;    // the journal's size after them
};

// Appends `lines` (each ending in "\n") and syncs the journal, and its folder when it was new. A
// failed write is cut back off, so the journal is as before; a torn line left by an earlier
// failure is ended first, so the new lines always start a line. A journal that is not a regular
// file is refused ("Not a regular file (a FIFO)", ...).
Result<Appended> append(const std::string& path, const std::string& lines);

// Cuts the journal back to `size` bytes and syncs it.
bool cut_back(const std::string& path, std::size_t size);

// What a pass over the journal met.
struct Scan {
  bool exists = false;       // there is a journal (a regular file)
  std::size_t overlong = 0;  // lines over kMaxLineBytes, left out
  std::string refused;       // why an entry at the path is no journal, when it is not
};

// Gives the journal's complete lines, in order, to `each` until it answers false; empty lines, a
// last line without its line feed (cut off by a kill) and lines over kMaxLineBytes are left out.
// Reads a piece at a time, so neither a long journal nor a long line is ever in memory whole.
Scan for_each_line(const std::string& path, const std::function<bool(std::string_view)>& each);

// Removes the journal and syncs its folder.
bool remove(const std::string& path);

}  // namespace quelvora::debug_tracker::journal
