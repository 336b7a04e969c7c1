// One process per library: an exclusive lock on the library's folder and on a file in it, held
// while its owner lives and released by the system when the process ends, however it ends.
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace quelvora::platform {

class InstanceLock {
 public:
  // Takes the lock on `folder` (links followed) and on the file `lock_name` in it (created 0600
  // when missing) without waiting, and only while the path still names the folder locked. Fails
  // with an error of kind kLockHeld while another process holds either, or with the system's
  // error when either cannot be opened. The descriptors are close-on-exec, so child programs
  // never hold the lock.
  static Result<InstanceLock> acquire(const std::filesystem::path& folder,
                                      const std::string& lock_name);

  InstanceLock(InstanceLock&&) = default;
  InstanceLock& operator=(InstanceLock&&) = default;

 private:
  InstanceLock(UniqueFd folder, UniqueFd file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  UniqueFd folder_;
  UniqueFd file_;
};

}  // namespace quelvora::platform
