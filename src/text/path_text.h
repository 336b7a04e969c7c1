// Path texts: the forms a path is written in for each purpose, whether a path lies inside a
// folder, and the system-path rule of the file lists and the file operations. Paths are Linux
// paths: "/" is the only separator and names compare case-sensitively, byte for byte. Nothing here
// reads the disk; only absolute_lexical_form reads the working folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelvora::text {

// The lexical normal form, where a path is resolved by its text: ".", ".." and repeated "/"
// collapsed and no trailing "/" (the root stays "/", ".." at the root stays there). A relative
// path stays relative ("a/.." is "."); an empty text stays empty.
std::string lexical_form(std::string_view path);

// lexical_form of the path made absolute against the working folder ("/" when that is unknown):
// the form a folder the user names is kept in. An empty text stays empty (it names no folder).
std::string absolute_lexical_form(std::string_view path);

// The form a stored path is compared in: only trailing "/" removed (a text made only of "/" is
// "/"). ".", ".." and inner "//" stay, so that a row matches a folder by the text it was written
// with.
std::string comparison_form(std::string_view path);

// True when `path` is `folder` itself or lies below it, both in comparison_form. An empty folder
// text covers nothing.
bool is_path_within(std::string_view path, std::string_view folder);

// Folders whose whole contents count as system files: the application's own data folder (saved
// conversations, debug data) and the desktop trash, each in its plain and its canonical spelling.
struct SystemFolders {
  std::vector<std::string> roots;
};

// True for a path through a trash folder (a component ".Trash" or beginning with ".Trash-") or a
// path inside one of `folders`.
bool is_system_path(std::string_view path, const SystemFolders& folders);

}  // namespace quelvora::text
