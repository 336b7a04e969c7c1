// The two ends of a file operation as places reached through descriptors: each is checked by the
// path guards' text rules, then opened beneath its watched folder's root without following links
// or crossing mounts, and checked again by identity (device and inode of the place and of every
// folder above it), so a link, a mount or a bind mount of a protected place cannot lead out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "file_ops/disk.h"
#include "file_ops/path_guard.h"
#include "platform/unique_fd.h"

namespace quelvora::file_ops {

// "Refused: the folder {folder} no longer exists"
std::string folder_gone_text(const std::string& folder);

// "Refused: {path} changed on disk during the operation"
std::string changed_text(const std::string& path);

struct Place {
  std::string path;                  // the path text that rows and messages use
  platform::UniqueFd root;           // the watched folder the place lies in
  std::string root_path;             // that folder's text
  platform::UniqueFd folder;         // the deepest existing folder on the way, beneath root
  std::string folder_path;           // its path text
  std::vector<std::string> missing;  // names of folders still to make below it, outermost first
  std::string name;                  // the entry's own name
  std::optional<ObjectId> object;    // what is there now (sources)

  // The path texts of the folders still to make, outermost first.
  std::vector<std::string> missing_paths() const;
};

// The existing entry at `path`, which the source guards allow: its folder exists (else the
// folder-gone refusal, of kind kNotFound) and the entry is there (else the system's "No such
// file or directory").
Result<Place> locate_source(db::Connection& conn, const std::string& path, const PathGuard& guard);

// The place where something may be put at `target`, which the target guards allow (refusals
// name `shown`); the folders to make are listed, none is made.
Result<Place> locate_target(db::Connection& conn, const std::string& target,
                            const std::string& shown, const PathGuard& guard);

// The folder at `path` (inside a watched folder) with the folder that holds it; none when it
// cannot be reached beneath its watched folder.
std::optional<Place> locate_folder(db::Connection& conn, const std::string& path);

}  // namespace quelvora::file_ops
