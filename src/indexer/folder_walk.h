// Finding the files of a watched folder that Quelvora indexes.
#pragma once

#include <cstdint>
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

// Paths held compactly: each folder's name once, each file as its folder and its own name, so a
// walk of a large library takes a fraction of the memory of its paths as strings.
class PathList {
 public:
  PathList() = default;
  // Each path kept whole, as given.
  explicit PathList(const std::vector<std::string>& paths);

  std::size_t size() const { return name_end_.size(); }
  bool empty() const { return name_end_.empty(); }
  // Path `i`, spelled as the walk joined it.
  std::string operator[](std::size_t i) const;
  std::vector<std::string> paths() const;
  // Keeps the paths whose `keep` is true, in their order; `keep` holds one flag per path.
  void keep_only(const std::vector<bool>& keep);

 private:
  friend PathList walk_folder_files(const std::string& folder);
  static constexpr std::uint32_t kNoFolder = UINT32_MAX;
  struct Folder {
    std::uint32_t parent = kNoFolder;  // none: the name is the folder's whole path
    std::uint64_t name_end = 0;        // in folder_names_
  };
  std::uint32_t add_folder(std::uint32_t parent, std::string_view name);
  void add_file(std::uint32_t folder, std::string_view name);
  void append_folder(std::uint32_t folder, std::string& out) const;
  void shrink_to_fit();

  std::string folder_names_;
  std::vector<Folder> folders_;
  std::string names_;                    // the files' own names, one after the other
  std::vector<std::uint64_t> name_end_;  // per file, in names_
  std::vector<std::uint32_t> folder_;    // per file; kNoFolder: its name is its whole path
};

// Depth-first, pre-order walk in the file system's listing order. Links below the folder are not
// followed and not taken; entries that cannot be read are skipped; names that are not valid UTF-8
// are skipped. A folder that does not exist gives an empty list; a file path gives itself.
PathList walk_folder_files(const std::string& folder);
// The same walk's paths as strings.
std::vector<std::string> collect_folder_files(const std::string& folder);

}  // namespace quelvora::indexer
