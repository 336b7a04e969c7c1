// Path rules of the library: the comparison form of a path, whether a path lies inside a folder,
// and which indexed files count as system files that the file lists leave out. Paths are Linux
// paths: "/" is the only separator and names compare case-sensitively, byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/records.h"

namespace quelvora::search {

// Removes trailing "/" from a path text; the root "/" (or a text made only of "/") stays "/".
// No resolution of ".", ".." or repeated inner separators; pure.
std::string normalize_path(std::string_view path);

// True when `path` is `folder` itself or lies below it, after normalize_path on both; exact,
// case-sensitive comparison. An empty folder text covers nothing.
bool is_path_within(std::string_view path, std::string_view folder);

// Folders whose whole contents count as system files: the application's own data folder (saved
// conversations, debug data) and the desktop trash. Each is held in its plain and its canonical
// spelling.
struct SystemFolders {
  std::vector<std::string> roots;
};

// The folders of the running user, from XDG_DATA_HOME / HOME: the application data folder and
// the user's trash folder. Folders that cannot be determined are left out.
SystemFolders current_system_folders();

// True for a path through a trash folder (a component ".Trash" or beginning with ".Trash-") or a
// path inside one of `folders` (the application's data and the user's trash).
bool is_system_path(std::string_view path, const SystemFolders& folders);

// A system file: is_system_path of its path.
bool is_system_file(const FileRecord& file, const SystemFolders& folders);

// The records (or the results, by their file) in their order without those of system files.
std::vector<FileRecord> exclude_system_files(std::vector<FileRecord> files,
                                             const SystemFolders& folders);
std::vector<SearchResult> exclude_system_results(std::vector<SearchResult> results,
                                                 const SystemFolders& folders);

}  // namespace quelvora::search
