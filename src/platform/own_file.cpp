#include "platform/own_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/paths.h"

namespace quelvora::platform {
namespace {

// No errno names "not a regular file"; open(2) itself answers EINVAL for some of them.
constexpr int kNotRegularErrno = EINVAL;

const char* kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a file";
}

Error not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return system_error(os_error_text(EISDIR), EISDIR);
  return system_error(std::string("Not a regular file (") + kind_of(mode) + ")", kNotRegularErrno);
}

// open() refuses a link (ELOOP) or a FIFO without a reader (ENXIO) before there is a descriptor
// to look at, so the entry itself is looked at to say what it is.
Error open_error(const std::string& path, int err) {
  struct stat st {};
  if ((err == ELOOP || err == ENXIO) && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return not_regular(st.st_mode);
  }
  return system_error(os_error_text(err), err);
}

Error too_large(std::size_t max_bytes) {
  return system_error("Larger than " + std::to_string(max_bytes) + " bytes", EFBIG);
}

}  // namespace

Result<UniqueFd> open_own_file(const std::string& path, int flags, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), flags | kOwnFileFlags, mode));
  if (fd.get() < 0) return open_error(path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_error(os_error_text(errno), errno);
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  return fd;
}

bool is_absent(const Error& error) {
  // A file where a folder of the path should be: nothing can be there either.
  return error.system_errno() == ENOENT || error.system_errno() == ENOTDIR;
}

bool is_not_regular(const Error& error) {
  return error.system_errno() == EISDIR || error.system_errno() == kNotRegularErrno;
}

Result<std::string> read_own_file(const std::string& path, std::size_t max_bytes) {
  auto fd = open_own_file(path);
  if (!fd) return fd.error();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return system_error(os_error_text(errno), errno);
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large(max_bytes);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(os_error_text(errno), errno);
    if (n == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return too_large(max_bytes);
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

std::size_t remove_leftovers(const std::string& folder,
                             const std::function<bool(std::string_view)>& is_leftover) {
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR* listing = ::fdopendir(dfd);
  if (listing == nullptr) {
    ::close(dfd);
    return 0;
  }
  std::size_t removed = 0;
  while (const dirent* e = ::readdir(listing)) {
    if (!is_leftover(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);  // closes dfd too
  return removed;
}

}  // namespace quelvora::platform
