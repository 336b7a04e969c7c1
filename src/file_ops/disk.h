// The disk side of the file operations that works on path texts: identities and reading.
// Nothing here changes the disk but rename_by_fallback; the operations themselves
// act through descriptors (beneath.h). Every failure carries the system's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace quelvora::file_ops {

inline constexpr const char* kNoTrashPrefix = "Not deleted: there is no usable Trash for ";

enum class EntryKind { kMissing, kFile, kFolder };

// What identifies a file or folder across renames on one file system: its device and inode, and
// its birth time where the file system keeps one (an inode number alone can be reused).
struct ObjectId {
  int64_t device = 0;
  int64_t inode = 0;
  std::optional<int64_t> birth_time;  // nanoseconds since the epoch
  bool is_folder = false;

  bool same_object(const ObjectId& other) const;
};

// The object at `path` itself (a link is its own object); none when nothing is there.
Result<std::optional<ObjectId>> object_at(const std::string& path);

// What is at `path` itself (a link is a file, whatever it points to); errors other than a
// missing entry are returned.
Result<EntryKind> entry_kind(const std::string& path);

// rename_without_noreplace (beneath.h) on two path texts, their folders opened by path: the
// rename of a file system that lacks RENAME_NOREPLACE, callable on its own.
Status rename_by_fallback(const std::string& from, const std::string& to);

// `path` with its parent folder resolved through links (realpath), its last component kept;
// none when the parent cannot be resolved.
std::optional<std::string> real_location(const std::string& path);

// The folder resolved through links, or none.
std::optional<std::string> real_folder(const std::string& path);

}  // namespace quelvora::file_ops
