/*
 * Leaves system files out of lists of records and of search results. Both filters ask
 * is_system_file about the path, so the two kinds of list follow one rule.
 */
#include "search/system_paths.h"

namespace quelvora::search {

bool is_system_file(const FileRecord& file, const text::SystemFolders& folders) {
  return text::is_system_path(file.path, folders);
}

std::vector<FileRecord> exclude_system_files(std::vector<FileRecord> files,
                                             const text::SystemFolders& folders) {
  std::vector<FileRecord> kept;
  kept.reserve(files.size());
  for (auto& file : files) {
    // `files` is this function's own by-value parameter, so its records can be moved from.
    if (!is_system_file(file, folders)) kept.push_back(std::move(file));
  }
  return kept;
}

std::vector<SearchResult> exclude_system_results(std::vector<SearchResult> results,
                                                 const text::SystemFolders& folders) {
  std::vector<SearchResult> kept;
  kept.reserve(results.size());
  for (auto& result : results) {
    if (!is_system_file(result.file, folders)) kept.push_back(std::move(result));
  }
  return kept;
}

}  // namespace quelvora::search
