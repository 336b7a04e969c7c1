// A file under a watched folder as the indexer reads it: opened once, without following a link or
// waiting on a FIFO, checked to be a regular file, and then read only through that descriptor.
// Outside programs are handed the descriptor's /proc/self/fd path, which a rename or a swapped-in
// link cannot turn into another file.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/result.h"
#include "extract/file_bytes.h"
#include "platform/unique_fd.h"

namespace quelvora::indexer {

// The path the lines name, and the descriptor the bytes come from (borrowed; -1 when the file is
// to be opened from its path where it is read, as for the indexer's own temporary copies).
struct SourceFile {
  std::string path;
  int fd = -1;

  SourceFile(std::string p) : path(std::move(p)) {}  // NOLINT: a plain path is a source too
  SourceFile(const char* p) : path(p) {}             // NOLINT
  SourceFile(std::string p, int descriptor) : path(std::move(p)), fd(descriptor) {}
  operator const std::string&() const { return path; }  // NOLINT: for readers that want the name
};

// Opens `path` for reading (O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) and fails, with the
// system's text or "Not a regular file", unless it is a regular file; `st` gets its status.
Result<platform::UniqueFd> open_regular_file(const std::string& path, struct stat* st = nullptr);

// A descriptor to read `file` through: its own, or one opened from its path and kept in `owned`.
Result<int> readable_fd(const SourceFile& file, platform::UniqueFd& owned);

using extract::read_at;
using extract::read_whole;

}  // namespace quelvora::indexer
