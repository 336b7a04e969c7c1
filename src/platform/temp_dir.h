// The process's private temporary folder and temporary files that are always removed. The folder
// is the process's, outside AppState: programs started from any module write into it, and it goes
// at exit (a static's destructor) or at a forced exit, after every command.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace quelvora::platform {

// One folder per process, "quelvora-<pid>-XXXXXX" with mode 0700, under $TMPDIR (when absolute)
// or /tmp; created on first use (thread-safe) and removed with its contents when the process exits
// normally. The process holds a lock on a file inside it for as long as it lives, so others can
// tell a folder whose process is gone.
Result<std::filesystem::path> process_temp_dir();

// The lock file's name inside the folder; everything else in it is a temporary file.
inline constexpr const char* kTempDirLockName = ".owner";

// Removes the process's folder now and refuses to make another: for a forced exit, which runs no
// destructors. Programs writing into it must have been ended first.
void remove_process_temp_dir();

// Removes the folders under `base` (the temporary base when empty) that earlier processes of this
// user left behind when they were killed; folders of running processes are kept. Returns how many
// went.
int remove_stale_temp_dirs(const std::filesystem::path& base = {});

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
