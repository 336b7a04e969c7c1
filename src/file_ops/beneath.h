// Descriptor-relative disk calls of the file operations: folders are opened beneath a watched
// folder's root without following links or crossing mounts, and every check and change acts on
// those descriptors, so another program that swaps a folder for a link meanwhile cannot turn a
// checked place into another one. Failures carry the system's text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "file_ops/disk.h"
#include "platform/unique_fd.h"

namespace quelvora::file_ops {

// The folder at `path` (links followed: a watched folder may itself be a link).
Result<platform::UniqueFd> open_folder(const std::string& path);

// The folder `rel` (relative, lexically normal, "" for `dir` itself) beneath `dir`, reached
// without following a link or crossing a mount: a link fails with ELOOP, a mount with EXDEV.
Result<platform::UniqueFd> open_folder_beneath(int dir, const std::string& rel);

// The object named `name` in `dir` itself (a link is its own object); none when nothing is there.
Result<std::optional<ObjectId>> object_in(int dir, const std::string& name);

// The object an open descriptor refers to.
Result<ObjectId> object_of_fd(int fd);

// The folder of `dir` and every folder above it, up to the root, innermost first; as the
// kernel sees them now (through ".."), whatever path led there.
std::vector<ObjectId> folders_up_from(int dir);

// The failure of a rename for which the drive offers no road that never replaces.
inline constexpr const char* kNoSafeRenameText =
    "This drive's file system cannot move files without a risk of replacing one";

// Renames `from` in `from_dir` to `to` in `to_dir` only when nothing is at `to` (renameat2 with
// RENAME_NOREPLACE, else rename_without_noreplace); an occupied `to` fails with EEXIST. A change
// of case alone on a file system that ignores case goes through a free name in the folder.
// Callers check that what arrived at `to` is the object they meant, and move it back otherwise.
Status rename_between(int from_dir, const std::string& from, int to_dir, const std::string& to);

// The rename where the file system lacks RENAME_NOREPLACE: a file gets a second name by a link
// and loses the first; where no link can be made (FAT, exFAT), and for a folder, an empty entry
// made only where nothing is claims the name and is renamed over once checked to be still that
// empty entry. Fails with kNoSafeRenameText where the drive cannot make the claim or will not
// rename onto it.
Status rename_without_noreplace(int from_dir, const std::string& from, int to_dir,
                                const std::string& to);

// The names of the entries in folder `dir`; fails with the system's text.
Result<std::vector<std::string>> entry_names(int dir, const std::string& name);

// True when the two name one inode (device and inode number alone).
bool same_inode(const ObjectId& a, const ObjectId& b);

}  // namespace quelvora::file_ops
