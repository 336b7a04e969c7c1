#include "search/system_paths.h"

#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "text/unicode.h"

namespace quelvora::search {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    pieces.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return pieces;
}

bool is_trash_component(std::string_view piece) {
  return piece == ".Trash" || starts_with(piece, ".Trash-");
}

void add_root(SystemFolders& folders, const std::filesystem::path& dir) {
  auto add = [&](std::string text) {
    text = normalize_path(text);
    for (const auto& r : folders.roots) {
      if (r == text) return;
    }
    folders.roots.push_back(std::move(text));
  };
  add(platform::path_to_text(dir));
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(dir, ec);
  if (!ec) add(platform::path_to_text(canonical));
}

}  // namespace

std::string normalize_path(std::string_view path) {
  if (path.size() <= 1) return std::string(path);
  size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  return std::string(path.substr(0, end + 1));
}

bool is_path_within(std::string_view path, std::string_view folder) {
  std::string p = normalize_path(path);
  std::string f = normalize_path(folder);
  if (f.empty()) return false;
  if (p == f) return true;
  std::string prefix = f.back() == '/' ? f : f + "/";
  return p.size() > f.size() && starts_with(p, prefix);
}

SystemFolders current_system_folders() {
  SystemFolders folders;
  if (auto app = platform::app_data_dir()) add_root(folders, *app);
  if (auto user = platform::user_data_dir()) add_root(folders, *user / "Trash");
  return folders;
}

// Only Linux's own places count. The rule's Windows names ("$" files, AppData, Windows, Program
// Files, $RECYCLE.BIN) are ordinary names on Linux, and hiding them hid a user's own files.
bool is_system_path(std::string_view path, const SystemFolders& folders) {
  for (std::string_view piece : split_components(path)) {
    if (is_trash_component(piece)) return true;
  }
  for (const auto& root : folders.roots) {
    if (is_path_within(path, root)) return true;
  }
  return false;
}

bool is_system_file(const FileRecord& file, const SystemFolders& folders) {
  return is_system_path(file.path, folders);
}

std::vector<FileRecord> exclude_system_files(std::vector<FileRecord> files,
                                             const SystemFolders& folders) {
  std::vector<FileRecord> kept;
  kept.reserve(files.size());
  for (auto& file : files) {
    if (!is_system_file(file, folders)) kept.push_back(std::move(file));
  }
  return kept;
}

std::vector<SearchResult> exclude_system_results(std::vector<SearchResult> results,
                                                 const SystemFolders& folders) {
  std::vector<SearchResult> kept;
  kept.reserve(results.size());
  for (auto& result : results) {
    if (!is_system_file(result.file, folders)) kept.push_back(std::move(result));
  }
  return kept;
}

}  // namespace quelvora::search
