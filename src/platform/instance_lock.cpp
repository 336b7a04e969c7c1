#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/paths.h"

namespace quelvora::platform {

namespace {

// flock, not fcntl: a record lock would be dropped when any descriptor of the file that this
// process opens is closed.
Status lock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    if (err == EWOULDBLOCK) return make_error(os_error_text(err), Error::Kind::kLockHeld, err);
    return system_error(os_error_text(err), err);
  }
  return {};
}

// NFS emulates flock with record locks, which a folder (never open for writing) cannot take;
// there the lock file alone holds the library.
bool folder_cannot_be_locked(int err) {
  return err == EBADF || err == ENOLCK || err == EINVAL || err == EOPNOTSUPP;
}

Result<UniqueFd> lock_file_in(int folder, const std::string& name) {
  // Never waited on: a FIFO put in its place would hold the start for good.
  UniqueFd fd(::openat(folder, name.c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
  if (fd.get() < 0) return system_error(os_error_text(errno), errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_error(os_error_text(errno), errno);
  if (!S_ISREG(st.st_mode)) return make_error("Not a regular file");
  if (auto st_lock = lock(fd.get()); !st_lock) return st_lock.error();
  return fd;
}

bool names_folder(const std::filesystem::path& path, int folder) {
  struct stat named {};
  struct stat held {};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(folder, &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

}  // namespace

Result<InstanceLock> InstanceLock::acquire(const std::filesystem::path& folder,
                                           const std::string& lock_name) {
  // The folder's own lock is what a user cannot take away while the process runs: the lock file
  // can be deleted, and a second start would then lock a new one. The file stays locked too, for
  // a running build that locks only the file.
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (dir.get() < 0) return system_error(os_error_text(errno), errno);
    if (auto held = lock(dir.get()); !held) {
      if (held.error().is_lock_held() || !folder_cannot_be_locked(held.error().system_errno())) {
        return held.error();
      }
    }
    auto file = lock_file_in(dir.get(), lock_name);
    if (!file) return file.error();
    // A folder put in place of this one meanwhile holds another library: its own lock counts.
    if (names_folder(folder, dir.get())) return InstanceLock(std::move(dir), std::move(*file));
  }
  return make_error("The data folder was replaced while it was being locked");
}

}  // namespace quelvora::platform
