/*
 * Answers what stands at a path, which object it is and where its folder really lies by asking the
 * kernel. Lookups of an entry do not follow a link in its last component, while parent folders are
 * resolved through links. Only the rename changes the disk, splitting both paths into folder and
 * name and acting on opened folders.
 */
#include "file_ops/disk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "file_ops/beneath.h"
#include "file_ops/path_rules.h"
#include "platform/paths.h"

namespace quelvora::file_ops {

namespace {

Error os_error(int err) { return system_error(platform::os_error_text(err), err); }

}  // namespace

Result<EntryKind> entry_kind(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means a component above is no folder, as in /w/a.txt/b, so nothing can be there;
    // other errors leave the question open.
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::kMissing;
    return os_error(errno);
  }
  return S_ISDIR(st.st_mode) ? EntryKind::kFolder : EntryKind::kFile;
}

Status rename_by_fallback(const std::string& from, const std::string& to) {
  auto from_name = final_component(from);
  auto from_parent = parent_folder(from);
  auto to_name = final_component(to);
  auto to_parent = parent_folder(to);
  if (!from_name || !from_parent || !to_name || !to_parent) return os_error(EINVAL);
  auto from_dir = open_folder(*from_parent);
  if (!from_dir) return from_dir.error();
  auto to_dir = open_folder(*to_parent);
  if (!to_dir) return to_dir.error();
  return rename_without_noreplace(from_dir->get(), *from_name, to_dir->get(), *to_name);
}

bool ObjectId::same_object(const ObjectId& other) const {
  if (device != other.device || inode != other.inode || is_folder != other.is_folder) return false;
  // Birth times count only when both sides have one; otherwise device, inode and type decide.
  return !birth_time || !other.birth_time || *birth_time == *other.birth_time;
}

Result<std::optional<ObjectId>> object_at(const std::string& path) {
  return object_in(AT_FDCWD, path);
}

std::optional<std::string> real_location(const std::string& path) {
  auto name = final_component(path);
  auto parent = parent_folder(path);
  if (!name || !parent) return std::nullopt;
  // Only the parent is resolved: where /w/l links to /d, /w/l/a becomes /d/a, even if a is itself
  // a link.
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
