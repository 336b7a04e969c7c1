#include "file_ops/beneath.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>

#include "platform/paths.h"

namespace quelvora::file_ops {

namespace {

Error os_error(int err) { return system_error(platform::os_error_text(err), err); }

ObjectId id_from(const struct statx& sx) {
  ObjectId id;
  id.device = static_cast<int64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  id.inode = static_cast<int64_t>(sx.stx_ino);
  id.is_folder = S_ISDIR(sx.stx_mode);
  if (sx.stx_mask & STATX_BTIME) {
    id.birth_time = static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
  }
  return id;
}

constexpr unsigned kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Kernels before openat2: one component at a time, none a link, all on the first one's mount.
Result<platform::UniqueFd> open_by_components(int dir, const std::string& rel) {
  platform::UniqueFd at(::openat(dir, ".", kDirFlags));
  if (at.get() < 0) return os_error(errno);
  struct statx first {};
  if (::statx(dir, "", AT_EMPTY_PATH, STATX_MNT_ID, &first) != 0) return os_error(errno);
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    const std::string name = rel.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") return os_error(EXDEV);
    platform::UniqueFd next(::openat(at.get(), name.c_str(), kDirFlags | O_NOFOLLOW));
    if (next.get() < 0) return os_error(errno == ENOTDIR ? ELOOP : errno);
    struct statx sx {};
    if (::statx(next.get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0) return os_error(errno);
    const bool other_mount =
        (first.stx_mask & STATX_MNT_ID) && (sx.stx_mask & STATX_MNT_ID)
            ? sx.stx_mnt_id != first.stx_mnt_id
            : sx.stx_dev_major != first.stx_dev_major || sx.stx_dev_minor != first.stx_dev_minor;
    if (other_mount) return os_error(EXDEV);
    at = std::move(next);
  }
  return at;
}

bool lacks_noreplace(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP; }

Status rename_fallback(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  auto found = object_in(from_dir, from);
  if (!found) return found.error();
  if (!*found) return os_error(ENOENT);
  if ((*found)->is_folder) {
    // mkdir claims the name or fails with EEXIST; the rename may then replace only that empty
    // folder, and fails with ENOTEMPTY should anything have been put into it meanwhile.
    if (::mkdirat(to_dir, to.c_str(), 0700) != 0) return os_error(errno);
    if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) {
      int err = errno;
      ::unlinkat(to_dir, to.c_str(), AT_REMOVEDIR);
      return os_error(err);
    }
    return {};
  }
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return os_error(errno);
  if (::unlinkat(from_dir, from.c_str(), 0) != 0) {
    int err = errno;
    ::unlinkat(to_dir, to.c_str(), 0);  // the second name goes again; the file keeps its first
    return os_error(err);
  }
  return {};
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

Result<platform::UniqueFd> open_folder(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), kDirFlags));
  if (fd.get() < 0) return os_error(errno);
  return fd;
}

Result<platform::UniqueFd> open_folder_beneath(int dir, const std::string& rel) {
  struct open_how how {};
  how.flags = kDirFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  const std::string target = rel.empty() ? "." : rel;
  while (true) {
    long fd = ::syscall(SYS_openat2, dir, target.c_str(), &how, sizeof how);
    if (fd >= 0) return platform::UniqueFd(static_cast<int>(fd));
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ENOSYS) return open_by_components(dir, rel);
    return os_error(errno);
  }
}

Result<std::optional<ObjectId>> object_in(int dir, const std::string& name) {
  struct statx sx {};
  if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_TYPE | STATX_BTIME, &sx) !=
      0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<ObjectId>();
    return os_error(errno);
  }
  return std::optional<ObjectId>(id_from(sx));
}

Result<ObjectId> object_of_fd(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_TYPE | STATX_BTIME, &sx) != 0) {
    return os_error(errno);
  }
  return id_from(sx);
}

std::vector<ObjectId> folders_up_from(int dir) {
  std::vector<ObjectId> out;
  platform::UniqueFd at(::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int depth = 0; at.get() >= 0 && depth < 4096; ++depth) {
    auto id = object_of_fd(at.get());
    if (!id) break;
    if (!out.empty() && same_inode(out.back(), *id)) break;  // ".." of the root is the root
    out.push_back(*id);
    at = platform::UniqueFd(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return out;
}

Status rename_between(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (!lacks_noreplace(err)) return os_error(err);
  return rename_fallback(from_dir, from, to_dir, to);
}

Result<std::vector<std::string>> entry_names(int dir, const std::string& name) {
  int fd = ::openat(dir, name.c_str(), kDirFlags | O_NOFOLLOW);
  if (fd < 0) return os_error(errno);
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(fd));
  if (!listing) {
    int err = errno;
    ::close(fd);
    return os_error(err);
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing.get())) {
    const std::string n = entry->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  return names;
}

void sync_folder_fd(int dir) { ::fsync(dir); }

bool same_inode(const ObjectId& a, const ObjectId& b) {
  return a.device == b.device && a.inode == b.inode;
}

}  // namespace quelvora::file_ops
