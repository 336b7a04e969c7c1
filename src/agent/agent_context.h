// What the agent tells the AI service about the library: the file lines of the user message (with
// their ids and the empty folders under the watched folders) and the prompt context of the system
// prompt (known folders, recent files, the previous search). The database readers take the held
// connection; the folder walk needs no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "db/records.h"
#include "search/search_memory.h"
#include "text/path_text.h"

namespace quelvora::ai {

inline constexpr std::size_t kContextFileLimit = 50;
inline constexpr std::size_t kSummaryChars = 100;
inline constexpr std::size_t kEmptyFolderLimit = 50;
inline constexpr std::size_t kRecentFileLimit = 10;
inline constexpr std::size_t kPreviousMatchLimit = 10;

// The text about the remembered search, from its copy.
std::string previous_search_text(const search::LastSearch& last);

// "ID:{} | {} | cat:{} | cluster:{} | summary:{} | entities:{}"; only absent values get "?", "?",
// the empty text and "{}"; the summary is cut to 100 characters.
std::string format_file_context_line(const FileRecord& file);

// The file lines joined by line feeds, and the ids of their files in line order.
struct FileLines {
  std::vector<int64_t> ids;
  std::string text;

  bool operator==(const FileLines&) const = default;
};

// The lines of the first `limit` records, which are already visible and free of system files.
FileLines file_lines_from_records(const std::vector<FileRecord>& files, std::size_t limit);

// The lines of the newest `limit` visible non-system files. Reads only the columns the lines
// need and stops once it has them; a row that does not read ends it with the database's error.
Result<FileLines> read_context_file_lines(db::Connection& conn,
                                          const text::SystemFolders& system_folders,
                                          std::size_t limit);

// Every watched folder's path in the table's own order.
Result<std::vector<std::string>> watched_folder_paths(db::Connection& conn);

// The empty directories under `folders` (each folder itself included), walked depth first without
// following links, joined by line feeds; stops at `limit`. Unreadable entries are skipped, so the
// walk never fails.
std::string list_empty_subfolders(const std::vector<std::string>& folders, std::size_t limit);

// "Known folders:" with one "- {}" line per watched folder in path order, system folders left out.
Result<std::string> known_folders_context(db::Connection& conn,
                                          const text::SystemFolders& system_folders);

// "Recent files sample:" with up to `limit` "[ID:{}] {} | category:{}" lines from the newest 120
// visible rows, system paths left out.
Result<std::string> recent_files_sample(db::Connection& conn,
                                        const text::SystemFolders& system_folders,
                                        std::size_t limit);

// The user message's context: the file lines, then the "Visible empty subfolders:" block.
std::string file_lines_context_text(const std::string& lines, const std::string& empty_folders);

// The system prompt's context: known folders, recent files, previous search, blank-line separated.
std::string prompt_context_text(const std::string& known_folders, const std::string& recent_files,
                                const std::string& previous_search);

}  // namespace quelvora::ai
