/*
 * Turns database rows, folder listings and the remembered search into the plain text blocks that
 * the agent's prompts are put together from. The file readers step through a query, drop system
 * entries row by row and format what is left as one line per file, with append_line joining the
 * lines. The folder walk works on path strings and the file system alone, so it can run once the
 * watched paths have been read from the connection. The last two functions only join finished
 * blocks and read nothing themselves.
 */
#include "agent/agent_context.h"

#include <filesystem>
#include <system_error>

#include "agent/agent_shortcuts.h"
#include "platform/paths.h"
#include "search/system_paths.h"
#include "text/unicode.h"

namespace quelvora::ai {

namespace fs = std::filesystem;

namespace {

// Ordered as the full file list is, so the lines match what that list would give; hidden rows are
// dropped by the query, system paths row by row.
constexpr const char* kContextFilesSql =
    "SELECT id, path, filename, category, cluster, summary, entities FROM files "
    "WHERE is_hidden=0 ORDER BY indexed_at DESC";
// The 120 rows are a pool, not the sample size: recent_files_sample drops system paths afterwards
// and stops at its own limit. With a limit of 10, up to 110 of these rows can be dropped and the
// sample is still full.
constexpr const char* kRecentFilesSql =
    "SELECT id, filename, category, path FROM files WHERE is_hidden=0 ORDER BY indexed_at DESC "
    "LIMIT 120";

// The column numbers follow the SELECT list of kContextFilesSql, so the two must change together.
// Fields the query does not select keep their defaults.
Result<FileRecord> context_record_from_row(const db::Statement& row) {
  FileRecord f;
  QV_ASSIGN_OR_RETURN(f.id, row.read_i64(0));
  QV_ASSIGN_OR_RETURN(f.path, row.read_text(1));
  QV_ASSIGN_OR_RETURN(f.filename, row.read_text(2));
  QV_ASSIGN_OR_RETURN(f.category, row.read_optional_text(3));
  QV_ASSIGN_OR_RETURN(f.cluster, row.read_optional_text(4));
  QV_ASSIGN_OR_RETURN(f.summary, row.read_optional_text(5));
  QV_ASSIGN_OR_RETURN(f.entities, row.read_optional_text(6));
  return f;
}

// The separator goes in front of every line but the first, so the text never ends in a line feed:
// adding "a" and then "b" to an empty text gives "a\nb".
void append_line(std::string& out, std::string_view line) {
  if (!out.empty()) out += '\n';
  out += line;
}

Result<std::vector<std::string>> query_paths(db::Connection& conn, const char* sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return stmt.error();
  return db::collect_rows<std::string>(*stmt,
                                       [](const db::Statement& row) { return row.read_text(0); });
}

// The directories one listing yields, in listing order, links left as they are; whether the
// listing succeeded and yielded nothing at all.
struct Listing {
  bool readable = false;
  bool empty = false;
  std::vector<fs::path> subdirs;
};

Listing list_directory(const fs::path& dir) {
  Listing listing;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A directory that cannot be opened returns with readable still false, which is how the caller
  // tells it from one that is truly empty.
  if (ec) return listing;
  listing.readable = true;
  listing.empty = true;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    listing.empty = false;
    std::error_code type_ec;
    // symlink_status looks at the link itself, so a link to a directory is not queued and the walk
    // cannot run in circles through links. The link still counts as an entry, so its parent is not
    // reported as empty.
    auto status = it->symlink_status(type_ec);
    if (!type_ec && fs::is_directory(status)) listing.subdirs.push_back(it->path());
  }
  if (ec) listing.empty = false;
  return listing;
}

// Depth first, each directory before its contents; a stack instead of recursion, since a deep
// tree must not exhaust the thread's stack.
void collect_empty_dirs(const fs::path& root, std::size_t limit, std::vector<std::string>& found) {
  std::vector<fs::path> pending = {root};
  while (!pending.empty() && found.size() < limit) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    Listing listing = list_directory(dir);
    if (!listing.readable) continue;
    if (listing.empty) found.push_back(platform::path_to_text(dir));
    // Pushed in reverse because the stack gives back the last one first: for a, b, c the pushes
    // are c, b, a, so a and everything below it is finished before b starts.
    for (auto it = listing.subdirs.rbegin(); it != listing.subdirs.rend(); ++it) {
      pending.push_back(std::move(*it));
    }
  }
}

}  // namespace

std::string previous_search_text(const search::LastSearch& last) {
  if (last.total > 0) {
    // The min keeps the end iterator inside the vector when fewer matches are remembered than the
    // limit. The total in the sentence is not cut with them: 37 files can be reported with 10
    // matches listed.
    std::vector<search::RecentMatch> first(
        last.matches.begin(),
        last.matches.begin() + std::min(last.matches.size(), kPreviousMatchLimit));
    std::string list;
    for (const auto& line : format_recent_matches(first)) {
      if (!list.empty()) list += ", ";
      list += text::one_line(line);
    }
    return "Previous search returned " + std::to_string(last.total) +
           " files. Recent matches: " + list;
  }
  // A query of white space alone counts as no query and gets the wording without quotes. With no
  // category either, the last sentence reads "No requested files were found."
  std::string query = text::one_line(text::trim_white_space(last.query));
  std::string what = query.empty() ? std::string("the last search returned 0 files.")
                                   : "the last search for \"" + query + "\" returned 0 files.";
  return "Previous search returned 0 files. " + what + " No " +
         text::one_line(last.category.value_or("requested")) + " files were found.";
}

std::string format_file_context_line(const FileRecord& file) {
  std::string summary =
      file.summary ? std::string(text::truncate_chars(*file.summary, kSummaryChars)) : "";
  // Names, summaries and AI texts are outside texts: each stays on this file's line.
  return "ID:" + std::to_string(file.id) + " | " + text::one_line(file.filename) +
         " | cat:" + text::one_line(file.category.value_or("?")) +
         " | cluster:" + text::one_line(file.cluster.value_or("?")) +
         " | summary:" + text::one_line(summary) +
         " | entities:" + text::one_line(file.entities.value_or("{}"));
}

FileLines file_lines_from_records(const std::vector<FileRecord>& files, std::size_t limit) {
  FileLines lines;
  for (std::size_t i = 0; i < files.size() && i < limit; ++i) {
    lines.ids.push_back(files[i].id);
    append_line(lines.text, format_file_context_line(files[i]));
  }
  return lines;
}

Result<FileLines> read_context_file_lines(db::Connection& conn,
                                          const text::SystemFolders& system_folders,
                                          std::size_t limit) {
  auto stmt = conn.prepare(kContextFilesSql);
  if (!stmt) return stmt.error();
  FileLines lines;
  // The limit counts kept lines, not rows read, which is why the query has no LIMIT: if 3 system
  // files stand among the newest rows, a limit of 50 reads up to 53 rows. An id is added only
  // together with its line, so the ids match the text.
  while (lines.ids.size() < limit) {
    auto step = stmt->step();
    if (!step) return step.error();
    if (*step == db::StepResult::kDone) break;
    auto record = context_record_from_row(*stmt);
    if (!record) return record.error();
    if (search::is_system_file(*record, system_folders)) continue;
    lines.ids.push_back(record->id);
    append_line(lines.text, format_file_context_line(*record));
  }
  return lines;
}

Result<std::vector<std::string>> watched_folder_paths(db::Connection& conn) {
  return query_paths(conn, "SELECT path FROM watched_folders");
}

std::string list_empty_subfolders(const std::vector<std::string>& folders, std::size_t limit) {
  // One list is shared by all folders, so the limit is for the whole call: with a limit of 50 and
  // 30 found under the first folder, the rest can add at most 20.
  std::vector<std::string> found;
  for (const auto& folder : folders) {
    if (found.size() >= limit) break;
    collect_empty_dirs(fs::path(folder), limit, found);
  }
  std::string text;
  for (const auto& path : found) append_line(text, text::one_line(path));
  return text;
}

Result<std::string> known_folders_context(db::Connection& conn,
                                          const text::SystemFolders& system_folders) {
  auto paths = query_paths(conn, "SELECT path FROM watched_folders ORDER BY path ASC");
  if (!paths) return paths.error();
  std::string lines;
  for (const auto& path : *paths) {
    if (!text::is_system_path(path, system_folders))
      append_line(lines, "- " + text::one_line(path));
  }
  // An empty table and a table holding only system folders give the same "- None", so the heading
  // never stands alone.
  return "Known folders:\n" + (lines.empty() ? std::string("- None") : lines);
}

Result<std::string> recent_files_sample(db::Connection& conn,
                                        const text::SystemFolders& system_folders,
                                        std::size_t limit) {
  auto stmt = conn.prepare(kRecentFilesSql);
  if (!stmt) return stmt.error();
  std::string lines;
  std::size_t count = 0;
  while (count < limit) {
    auto step = stmt->step();
    if (!step) return step.error();
    if (*step == db::StepResult::kDone) break;
    int64_t id = 0;
    std::string filename, path;
    std::optional<std::string> category;
    QV_ASSIGN_OR_RETURN(id, stmt->read_i64(0));
    QV_ASSIGN_OR_RETURN(filename, stmt->read_text(1));
    QV_ASSIGN_OR_RETURN(category, stmt->read_optional_text(2));
    QV_ASSIGN_OR_RETURN(path, stmt->read_text(3));
    if (text::is_system_path(path, system_folders)) continue;
    append_line(lines, "[ID:" + std::to_string(id) + "] " + text::one_line(filename) +
                           " | category:" + text::one_line(category.value_or("unknown")));
    ++count;
  }
  return "Recent files sample:\n" + (lines.empty() ? std::string("- None") : lines);
}

// The heading appears only when there are empty folders to list, and the blank line only when file
// lines stand before it. With both inputs empty the result is empty too.
std::string file_lines_context_text(const std::string& lines, const std::string& empty_folders) {
  if (empty_folders.empty()) return lines;
  if (lines.empty()) return "Visible empty subfolders:\n" + empty_folders;
  return lines + "\n\nVisible empty subfolders:\n" + empty_folders;
}

std::string prompt_context_text(const std::string& known_folders, const std::string& recent_files,
                                const std::string& previous_search) {
  return known_folders + "\n\n" + recent_files + "\n\n" + previous_search;
}

}  // namespace quelvora::ai
