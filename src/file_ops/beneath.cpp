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
#include "platform/uuid.h"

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

bool lacks_noreplace(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// A file system that keeps one name per file (FAT, exFAT) refuses every link; EMLINK is a file
// that has all the links it may have.
bool cannot_link(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK;
}

// A refusal that says the file system cannot make the entry at all, whatever its name.
bool cannot_create(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

Error no_safe_rename() { return make_error(kNoSafeRenameText); }

// What `name` in `dir` is now, with its size; none when nothing is there.
std::optional<struct statx> entry_in(int dir, const std::string& name) {
  struct statx sx {};
  const unsigned mask = STATX_INO | STATX_TYPE | STATX_SIZE | STATX_BTIME;
  if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, mask, &sx) != 0) return std::nullopt;
  return sx;
}

// Still the empty file or folder that this rename made as a claim on the name, and nobody's else.
bool still_claim(int dir, const std::string& name, const ObjectId& claim) {
  auto now = entry_in(dir, name);
  if (!now || !id_from(*now).same_object(claim)) return false;
  return claim.is_folder || (S_ISREG(now->stx_mode) && now->stx_size == 0);
}

void drop_claim(int dir, const std::string& name, const ObjectId& claim) {
  if (still_claim(dir, name, claim)) {
    ::unlinkat(dir, name.c_str(), claim.is_folder ? AT_REMOVEDIR : 0);
  }
}

// The rename onto the claim, which it replaces, checked right before to be still ours. A drive
// that refuses to rename onto an entry (fusefat, with folders) leaves no road without a risk: a
// plain rename would replace an empty folder put there meanwhile on any other file system.
Status rename_onto_claim(int from_dir, const std::string& from, int to_dir, const std::string& to,
                         const ObjectId& claim) {
  if (!still_claim(to_dir, to, claim)) return os_error(EEXIST);  // theirs now: left alone
  if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0) return {};
  const int err = errno;
  drop_claim(to_dir, to, claim);
  return err == EPERM ? no_safe_rename() : os_error(err);
}

// An entry made only where nothing is (an empty folder for a folder, an empty file for anything
// else), as a claim on the name.
Result<ObjectId> claim_name(int dir, const std::string& name, bool folder) {
  if (folder) {
    if (::mkdirat(dir, name.c_str(), 0700) != 0) {
      const int err = errno;
      return cannot_create(err) ? no_safe_rename() : os_error(err);
    }
    std::optional<ObjectId> made;
    QV_ASSIGN_OR_RETURN(made, object_in(dir, name));
    if (!made || !made->is_folder) return os_error(EEXIST);
    return *made;
  }
  // Closed before the rename: a FUSE file system keeps an open target under a hidden name.
  platform::UniqueFd made(
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (made.get() < 0) {
    const int err = errno;
    return cannot_create(err) ? no_safe_rename() : os_error(err);
  }
  return object_of_fd(made.get());
}

Status rename_by_claim(int from_dir, const std::string& from, int to_dir, const std::string& to,
                       bool folder) {
  auto claim = claim_name(to_dir, to, folder);
  if (!claim) return claim.error();
  return rename_onto_claim(from_dir, from, to_dir, to, *claim);
}

// A link never replaces, so it claims the name where the file system has links.
Status rename_by_link(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) {
    const int err = errno;
    if (cannot_link(err)) return rename_by_claim(from_dir, from, to_dir, to, false);
    return os_error(err);
  }
  if (::unlinkat(from_dir, from.c_str(), 0) != 0) {
    int err = errno;
    ::unlinkat(to_dir, to.c_str(), 0);  // the second name goes again; the file keeps its first
    return os_error(err);
  }
  return {};
}

Status rename_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (!lacks_noreplace(err)) return os_error(err);
  return rename_without_noreplace(from_dir, from, to_dir, to);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_case_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// True when `to` is `from` itself under another case, on a file system that ignores case: both
// lie in one folder whose listing holds `from` but not `to`, while `to` is there. Such a system
// holds no two names that differ in ASCII case alone, so `to` can only reach `from`.
bool another_spelling(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (from == to || !ascii_case_equal(from, to)) return false;
  auto here = object_of_fd(from_dir);
  auto there = object_of_fd(to_dir);
  if (!here || !there || !same_inode(*here, *there) || !entry_in(to_dir, to)) return false;
  auto names = entry_names(to_dir, ".");
  if (!names) return false;
  bool has_from = false;
  for (const auto& n : *names) {
    if (n == to) return false;
    has_from = has_from || n == from;
  }
  return has_from;
}

// A change of case alone goes through a free name of its own, each step without replacing: the
// system would take the new spelling for the old one (and renames it onto itself or not at all).
Status respell(int dir, const std::string& from, const std::string& to) {
  auto id = platform::new_uuid_v4();
  if (!id) return id.error();
  const std::string between = "quelvora-rename-" + id->substr(0, 8);
  if (auto st = rename_no_replace(dir, from, dir, between); !st) return st;
  Status st = rename_no_replace(dir, between, dir, to);
  if (!st) (void)rename_no_replace(dir, between, dir, from);
  return st;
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
  Status st = rename_no_replace(from_dir, from, to_dir, to);
  if (st || st.error().system_errno() != EEXIST) return st;
  if (!another_spelling(from_dir, from, to_dir, to)) return st;
  return respell(from_dir, from, to);
}

Status rename_without_noreplace(int from_dir, const std::string& from, int to_dir,
                                const std::string& to) {
  std::optional<ObjectId> found;
  QV_ASSIGN_OR_RETURN(found, object_in(from_dir, from));
  if (!found) return os_error(ENOENT);
  if (found->is_folder) return rename_by_claim(from_dir, from, to_dir, to, true);
  return rename_by_link(from_dir, from, to_dir, to);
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

bool same_inode(const ObjectId& a, const ObjectId& b) {
  return a.device == b.device && a.inode == b.inode;
}

}  // namespace quelvora::file_ops
