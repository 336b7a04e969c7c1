// Finding the files of a watched folder that Quelvora indexes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelvora::indexer {

// The extension of a path's last component, lower-cased with full Unicode mapping: the part after
// its last dot, empty when it has no dot or its only dot is the first character (".profile").
std::string path_extension(std::string_view path);

// The last component of a path; empty when there is none.
std::string path_filename(std::string_view path);

// pdf, txt, docx, png, jpg or jpeg, after lower-casing.
bool is_supported_extension(std::string_view path);

// Depth-first, pre-order walk in the file system's listing order. Links below the folder are not
// followed and not taken; entries that cannot be read are skipped; names that are not valid UTF-8
// are skipped. A folder that does not exist gives an empty list; a file path gives itself.
std::vector<std::string> collect_folder_files(const std::string& folder);

}  // namespace quelvora::indexer
