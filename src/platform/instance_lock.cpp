#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/paths.h"

namespace quelvora::platform {

Result<InstanceLock> InstanceLock::acquire(const std::filesystem::path& lock_file) {
  // Never waited on: a FIFO put in its place would hold the start for good.
  UniqueFd fd(::open(lock_file.c_str(),
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
  if (fd.get() < 0) return system_error(os_error_text(errno), errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_error(os_error_text(errno), errno);
  if (!S_ISREG(st.st_mode)) return make_error("Not a regular file");
  // flock, not fcntl: a record lock would be dropped when any descriptor of the file that this
  // process opens is closed.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    if (err == EWOULDBLOCK) return make_error(os_error_text(err), Error::Kind::kLockHeld, err);
    return system_error(os_error_text(err), err);
  }
  return InstanceLock(std::move(fd));
}

}  // namespace quelvora::platform
