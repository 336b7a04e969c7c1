// The process's private temporary folder and temporary files that are always removed.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace quelvora::platform {

// One folder per process, mode 0700, under $TMPDIR (when absolute) or /tmp; created on first use
// (thread-safe) and removed with its contents when the process exits normally.
Result<std::filesystem::path> process_temp_dir();

// Owns a temporary file's path: the file (if any) is removed when the guard goes away.
class TempFileGuard {
 public:
  TempFileGuard() = default;
  explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  TempFileGuard(TempFileGuard&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  TempFileGuard& operator=(TempFileGuard&& other) noexcept;
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  // Removes the file now (a failure is ignored) and forgets the path.
  void remove() noexcept;

 private:
  std::filesystem::path path_;
};

}  // namespace quelvora::platform
