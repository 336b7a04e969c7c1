#include "file_ops/disk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "file_ops/path_rules.h"
#include "platform/paths.h"

namespace quelvora::file_ops {

namespace {

Error os_error(int err) { return make_error(platform::os_error_text(err), err); }

// File systems without RENAME_NOREPLACE answer EINVAL (or ENOSYS on old kernels); EINVAL is
// also the answer for a folder moved into itself, which the fallback then reports again.
bool lacks_noreplace(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP; }

Status rename_folder_onto_placeholder(const std::string& from, const std::string& to) {
  // mkdir claims the name or fails with EEXIST; rename may then replace only that empty folder,
  // and fails with ENOTEMPTY should anything have been put into it meanwhile.
  if (::mkdir(to.c_str(), 0700) != 0) return os_error(errno);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int err = errno;
    ::rmdir(to.c_str());
    return os_error(err);
  }
  return {};
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

Result<EntryKind> entry_kind(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::kMissing;
    return os_error(errno);
  }
  return S_ISDIR(st.st_mode) ? EntryKind::kFolder : EntryKind::kFile;
}

Status rename_file_by_link(const std::string& from, const std::string& to) {
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return os_error(errno);
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());  // the second name goes again; the file keeps its first one
    return os_error(err);
  }
  return {};
}

Status rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (!lacks_noreplace(err)) return os_error(err);
  auto kind = entry_kind(from);
  if (!kind) return kind.error();
  if (*kind == EntryKind::kMissing) return os_error(ENOENT);
  if (*kind == EntryKind::kFolder) return rename_folder_onto_placeholder(from, to);
  return rename_file_by_link(from, to);
}

bool ObjectId::same_object(const ObjectId& other) const {
  if (device != other.device || inode != other.inode || is_folder != other.is_folder) return false;
  return !birth_time || !other.birth_time || *birth_time == *other.birth_time;
}

Result<std::optional<ObjectId>> object_at(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_TYPE | STATX_BTIME,
              &sx) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<ObjectId>();
    return os_error(errno);
  }
  ObjectId id;
  id.device = static_cast<int64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  id.inode = static_cast<int64_t>(sx.stx_ino);
  id.is_folder = S_ISDIR(sx.stx_mode);
  if (sx.stx_mask & STATX_BTIME) {
    id.birth_time = static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
  }
  return std::optional<ObjectId>(id);
}

Result<std::vector<std::string>> missing_folders(const std::string& dir) {
  std::vector<std::string> missing;
  std::string at = normalize_lexically(dir);
  while (!at.empty() && at != "/") {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
      break;
    }
    if (errno != ENOENT) return os_error(errno);
    missing.push_back(at);
    auto parent = parent_folder(at);
    if (!parent) break;
    at = *parent;
  }
  std::reverse(missing.begin(), missing.end());
  return missing;
}

Result<std::vector<std::string>> create_folders(const std::string& dir) {
  auto missing = missing_folders(dir);
  if (!missing) return missing.error();
  std::vector<std::string> created;
  for (const auto& folder : *missing) {
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      int err = errno;
      remove_created_folders(created);
      return os_error(err);
    }
    created.push_back(folder);
  }
  return created;
}

void sync_folder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void remove_created_folders(const std::vector<std::string>& created) {
  for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
}

Status move_to_trash(const std::string& path) {
  auto kind = entry_kind(path);
  if (!kind) return kind.error();
  if (*kind == EntryKind::kMissing) return os_error(ENOENT);
  if (*kind == EntryKind::kFolder) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) return os_error(errno);
    while (dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") return os_error(ENOTEMPTY);
    }
  }
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()),
                                                         &g_object_unref);
  GError* raw = nullptr;
  if (g_file_trash(file.get(), nullptr, &raw)) return {};
  std::unique_ptr<GError, decltype(&g_error_free)> error(raw, &g_error_free);
  return make_error(kNoTrashPrefix + path + " (" + (error ? error->message : "unknown error") +
                    ")");
}

std::optional<std::string> find_file_by_name(const std::string& folder, const std::string& name) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    std::string path = join_path(folder, entry_name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) && entry_name == name) return path;
    if (S_ISDIR(st.st_mode)) {
      if (auto hit = find_file_by_name(path, name)) return hit;
    }
  }
  return std::nullopt;
}

std::optional<std::string> real_location(const std::string& path) {
  auto name = final_component(path);
  auto parent = parent_folder(path);
  if (!name || !parent) return std::nullopt;
  auto real_parent = real_folder(*parent);
  if (!real_parent) return std::nullopt;
  return join_path(*real_parent, *name);
}

std::optional<std::string> real_folder(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace quelvora::file_ops
