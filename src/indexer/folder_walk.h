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
  // The files from `first` on, up to the next run's, are in `folder`: a folder's files come one
  // after the other in the walk, but for those of its subfolders in between.
  struct FolderRun {
    std::uint32_t first = 0;
    std::uint32_t folder = kNoFolder;
  };
  // Each file's name ends within its block of kBlock files, counted from the block's start in
  // names_: even kBlock names of PATH_MAX bytes stay far below 32 bits.
  static constexpr std::size_t kBlock = 4096;
  std::uint32_t add_folder(std::uint32_t parent, std::string_view name);
  void add_file(std::uint32_t folder, std::string_view name);
  // A file whose name is already in names_, at `begin`.
  void add_entry(std::uint32_t folder, std::uint64_t begin, std::uint64_t length);
  void append_folder(std::uint32_t folder, std::string& out) const;
  std::uint64_t name_end(std::size_t i) const { return block_start_[i / kBlock] + name_end_[i]; }
  std::uint32_t folder_of(std::size_t i) const;
  void shrink_to_fit();

  std::string folder_names_;
  std::vector<Folder> folders_;
  std::string names_;                       // the files' own names, one after the other
  std::vector<std::uint64_t> block_start_;  // per kBlock files, in names_
  std::vector<std::uint32_t> name_end_;     // per file, from its block's start
  std::vector<FolderRun> runs_;             // by file; kNoFolder: the name is the whole path
};

// Depth-first, pre-order walk in the file system's listing order. Links below the folder are not
// followed and not taken; entries that cannot be read are skipped; names that are not valid UTF-8
// are skipped. A folder that does not exist gives an empty list; a file path gives itself.
PathList walk_folder_files(const std::string& folder);
// The same walk's paths as strings.
std::vector<std::string> collect_folder_files(const std::string& folder);

}  // namespace quelvora::indexer
