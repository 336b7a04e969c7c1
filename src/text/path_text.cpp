/*
 * Brings paths to comparable text forms and decides from the text alone whether a path lies in a
 * folder or counts as a system path. is_system_path looks for a trash component first and then
 * asks is_path_within about the roots, which compares both sides in comparison_form. Symbolic
 * links are not resolved, so a folder reachable by two spellings needs a root for each.
 */
#include "text/path_text.h"

#include <filesystem>
#include <system_error>

namespace quelvora::text {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool has_trash_component(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // For the last piece the count is npos, which substr takes as the rest of the text.
    const std::string_view piece =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (piece == ".Trash" || starts_with(piece, ".Trash-")) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

std::string lexical_form(std::string_view path) {
  if (path.empty()) return {};
  // lexically_normal keeps a trailing slash: "a/b/../c/" becomes "a/c/", and the loop below makes
  // it "a/c".
  std::string text = std::filesystem::path(path).lexically_normal().native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string absolute_lexical_form(std::string_view path) {
  if (path.empty()) return {};
  std::filesystem::path p(path);
  if (p.is_relative()) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    p = (ec ? std::filesystem::path("/") : cwd) / p;
  }
  return lexical_form(p.native());
}

std::string comparison_form(std::string_view path) {
  if (path.size() <= 1) return std::string(path);
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  return std::string(path.substr(0, end + 1));
}

bool is_path_within(std::string_view path, std::string_view folder) {
  const std::string p = comparison_form(path);
  const std::string f = comparison_form(folder);
  if (f.empty()) return false;
  if (p == f) return true;
  // The slash makes the prefix end at a component border, so "/home/ab" is not within "/home/a".
  // The root already ends in one, and a second would match nothing below it.
  const std::string prefix = f.back() == '/' ? f : f + "/";
  return p.size() > f.size() && starts_with(p, prefix);
}

// Only Linux's own places count. The rule's Windows names ("$" files, AppData, Windows, Program
// Files, $RECYCLE.BIN) are ordinary names on Linux, and hiding them hid a user's own files.
bool is_system_path(std::string_view path, const SystemFolders& folders) {
  if (has_trash_component(path)) return true;
  for (const auto& root : folders.roots) {
    if (is_path_within(path, root)) return true;
  }
  return false;
}

}  // namespace quelvora::text
