// Which indexed files count as system files, which the file lists leave out: those whose path
// the system-path rule (text/path_text.h) takes.
#pragma once

#include <vector>

#include "db/records.h"
#include "text/path_text.h"

namespace quelvora::search {

// A system file: text::is_system_path of its path.
bool is_system_file(const FileRecord& file, const text::SystemFolders& folders);

// The records (or the results, by their file) in their order without those of system files.
std::vector<FileRecord> exclude_system_files(std::vector<FileRecord> files,
                                             const text::SystemFolders& folders);
std::vector<SearchResult> exclude_system_results(std::vector<SearchResult> results,
                                                 const text::SystemFolders& folders);

}  // namespace quelvora::search
