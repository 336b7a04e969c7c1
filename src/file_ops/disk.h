// The disk side of the file operations. Nothing here ever replaces an existing entry or copies
// data: every failure carries the system's text, "File exists (os error 17)" for an occupied
// target and "Invalid cross-device link (os error 18)" for another file system.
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

// Renames `from` to `to` only when nothing exists at `to` (renameat2 with RENAME_NOREPLACE).
// Where the file system lacks that, a file is linked to its new name and then unlinked, and a
// folder is renamed onto an empty folder this call has just created in its place.
Status rename_no_replace(const std::string& from, const std::string& to);

// The fallback of rename_no_replace for a file or a link, callable on its own.
Status rename_file_by_link(const std::string& from, const std::string& to);

// Creates `dir` and its missing ancestors; gives the folders it created, outermost first.
Result<std::vector<std::string>> create_folders(const std::string& dir);

// The folders create_folders(dir) would create now, outermost first; nothing is created.
Result<std::vector<std::string>> missing_folders(const std::string& dir);

// Flushes the folder's entries to the disk, so a rename in it outlasts a power loss.
void sync_folder(const std::string& dir);

// Removes the folders that create_folders made, innermost first, while they are empty.
void remove_created_folders(const std::vector<std::string>& created);

// Moves a file, a link (never what it points to) or an empty folder to the desktop trash, where
// the file manager can restore it to its place; a folder with contents fails with the system's
// text. Fails, leaving the entry where it is, when its file system has no usable trash.
Status move_to_trash(const std::string& path);

// The first regular file named `name` (byte for byte) in the folder's tree, in listing order,
// depth first; links are not followed and unreadable entries are skipped.
std::optional<std::string> find_file_by_name(const std::string& folder, const std::string& name);

// `path` with its parent folder resolved through links (realpath), its last component kept;
// none when the parent cannot be resolved.
std::optional<std::string> real_location(const std::string& path);

// The folder resolved through links, or none.
std::optional<std::string> real_folder(const std::string& path);

}  // namespace quelvora::file_ops
