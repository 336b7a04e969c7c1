// One process per library: an exclusive lock on a file beside the library, held while its owner
// lives and released by the system when the process ends, however it ends.
#pragma once

#include <cerrno>
#include <filesystem>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace quelvora::platform {

class InstanceLock {
 public:
  // Takes the lock on `lock_file` (created 0600 when missing) without waiting. Fails with an
  // error of kind kLockHeld while another process holds it, or with the system's error when the
  // file cannot be opened. The descriptor is close-on-exec, so child programs never hold the lock.
  static Result<InstanceLock> acquire(const std::filesystem::path& lock_file);

  InstanceLock(InstanceLock&&) = default;
  InstanceLock& operator=(InstanceLock&&) = default;

 private:
  explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace quelvora::platform
