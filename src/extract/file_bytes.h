// Reading an open file by offset, for the app and its confined reader alike: the descriptor's own
// position is neither used nor moved, so one descriptor serves several readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/result.h"

namespace quelvora::extract {

// Up to `count` bytes from `offset` (fewer at the end of the file or on a read error).
std::string read_at(int fd, std::uint64_t offset, std::size_t count);

// The whole file from its start; fails with the system's text.
Result<std::string> read_whole(int fd, std::uint64_t size_hint = 0);

}  // namespace quelvora::extract
