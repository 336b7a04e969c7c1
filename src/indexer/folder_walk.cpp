/*
 * Walks a folder tree and gathers the files with a supported extension in a PathList, a compact
 * store that keeps each folder name once and each file name without its folder. walk_folder_files
 * adds folders and files as it meets them, and full paths are put together on request by climbing
 * from a file's folder to the root. Names lie end to end in one buffer, and runs of neighbouring
 * files share one folder entry. The index functions rely on entries being added in order and
 * without gaps.
 */
#include "indexer/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "text/unicode.h"

namespace quelvora::indexer {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Reads a whole directory listing and closes it at once, so a deep tree never holds more than one
// descriptor open. The names come one after the other, each ended by a NUL (never part of a name),
// so a folder of many files costs little more than its names.
std::string list_directory(const std::string& path) {
  std::string names;
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  // A folder that cannot be opened looks the same as an empty one, so the walk goes on without it.
  if (!dir) return names;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    // Following these two would lead the walk back into the same folder or up out of the tree.
    if (name == "." || name == "..") continue;
    names.append(name);
    names.push_back('\0');
  }
  return names;
}

std::string join(const std::string& dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path = dir;
  // Adds a slash only where one is missing: "/" and "a" give "/a", not "//a".
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// The whole path must be valid UTF-8, so a badly encoded folder name also rules out the files
// below it.
bool is_taken(const std::string& path) {
  return text::is_valid_utf8(path) && is_supported_extension(path);
}

}  // namespace

// Trailing slashes are dropped first: "/a/b/" gives "b". The root, "." and ".." have no file name
// and give the empty string.
std::string path_filename(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == ".." || name == "/") return "";
  return std::string(name);
}

std::string path_extension(std::string_view path) {
  const std::string name = path_filename(path);
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden name and not an extension: ".pdf" gives nothing, while
  // "a.tar.PDF" gives "pdf".
  if (dot == std::string::npos || dot == 0) return "";
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return "";
  return text::to_lower(ext);
}

// Keep this in step with run_method in extract.cpp: an extension added just here would be
// collected but give empty text.
bool is_supported_extension(std::string_view path) {
  const std::string ext = path_extension(path);
  return ext == "pdf" || ext == "txt" || ext == "docx" || ext == "png" || ext == "jpg" ||
         ext == "jpeg";
}

// Stores each path whole as a name without a folder, so it is given back unchanged.
PathList::PathList(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) add_file(kNoFolder, p);
  shrink_to_fit();
}

// The returned index is the position in `folders_`. The parent must have been added before, which
// lets append_folder climb through smaller indexes until it reaches a root.
std::uint32_t PathList::add_folder(std::uint32_t parent, std::string_view name) {
  folder_names_.append(name);
  folders_.push_back({parent, folder_names_.size()});
  return static_cast<std::uint32_t>(folders_.size() - 1);
}

void PathList::add_file(std::uint32_t folder, std::string_view name) {
  const std::uint64_t begin = names_.size();
  names_.append(name);
  add_entry(folder, begin, name.size());
}

void PathList::add_entry(std::uint32_t folder, std::uint64_t begin, std::uint64_t length) {
  const std::size_t i = size();
  if (i % kBlock == 0) block_start_.push_back(begin);
  // Ends are kept as 32-bit distances from the start of their block, whose full 64-bit position
  // stands in `block_start_`. In a block starting at 5,000,000,000, an 8-byte name that begins 100
  // bytes later is stored as 108.
  name_end_.push_back(static_cast<std::uint32_t>(begin + length - block_start_.back()));
  // A run opens whenever the folder changes, even back to an earlier one: files 0 and 1 in A, 2 in
  // B and 3 in A make runs starting at 0, 2 and 3.
  if (runs_.empty() || runs_.back().folder != folder) {
    runs_.push_back({static_cast<std::uint32_t>(i), folder});
  }
}

// Finds the first run that starts after `i`; the one before it holds `i`. The first run starts at
// 0, so there is one for each valid index.
std::uint32_t PathList::folder_of(std::size_t i) const {
  const auto after = std::upper_bound(
      runs_.begin(), runs_.end(), i, [](std::size_t k, const FolderRun& r) { return k < r.first; });
  return std::prev(after)->folder;
}

void PathList::append_folder(std::uint32_t folder, std::string& out) const {
  const Folder& f = folders_[folder];
  const std::uint64_t begin = folder == 0 ? 0 : folders_[folder - 1].name_end;
  const std::string_view name(folder_names_.data() + begin, f.name_end - begin);
  if (f.parent == kNoFolder) {
    out.append(name);
    return;
  }
  // Parents are written first, so the parts come out from the root down. A root's name is copied
  // as it was given.
  append_folder(f.parent, out);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
}

std::string PathList::operator[](std::size_t i) const {
  // A name begins where the one before it ends, which is why the names must stay free of gaps.
  const std::uint64_t begin = i == 0 ? 0 : name_end(i - 1);
  const std::string_view name(names_.data() + begin, name_end(i) - begin);
  const std::uint32_t folder = folder_of(i);
  if (folder == kNoFolder) return std::string(name);
  std::string path;
  append_folder(folder, path);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

std::vector<std::string> PathList::paths() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

// `keep` needs one entry for each path. Folder indexes stay valid because the folder tables move
// over whole, even when some folders lose all their files; blocks and runs are rebuilt, since the
// positions of the paths change.
void PathList::keep_only(const std::vector<bool>& keep) {
  PathList kept;
  kept.folder_names_ = std::move(folder_names_);
  kept.folders_ = std::move(folders_);
  kept.name_end_.reserve(static_cast<std::size_t>(std::count(keep.begin(), keep.end(), true)));
  // The runs are in path order, so one forward pass finds each folder without a search.
  std::size_t run = 0;
  std::uint64_t from = 0, to = 0;  // where path i's name begins, where the kept ones end
  for (std::size_t i = 0; i < size(); ++i) {
    const std::uint64_t end = name_end(i);
    while (run + 1 < runs_.size() && runs_[run + 1].first <= i) ++run;
    if (keep[i]) {
      // The names move down in place: a kept name never lands after where it was.
      if (to != from) std::memmove(names_.data() + to, names_.data() + from, end - from);
      kept.add_entry(runs_[run].folder, to, end - from);
      to += end - from;
    }
    from = end;
  }
  // With "aa", "b" and "cc" and the middle one dropped, "cc" has moved from 3 to 2 and the buffer
  // shrinks to 4 bytes.
  names_.resize(to);
  kept.names_ = std::move(names_);
  *this = std::move(kept);
}

void PathList::shrink_to_fit() {
  folder_names_.shrink_to_fit();
  folders_.shrink_to_fit();
  names_.shrink_to_fit();
  block_start_.shrink_to_fit();
  name_end_.shrink_to_fit();
  runs_.shrink_to_fit();
}

PathList walk_folder_files(const std::string& folder) {
  PathList out;
  struct stat root;
  if (::stat(folder.c_str(), &root) != 0) return out;  // the root itself is followed
  if (S_ISREG(root.st_mode)) {
    // A single file given as the root is stored under its full path, without a folder.
    if (is_taken(folder)) out.add_file(PathList::kNoFolder, folder);
    return out;
  }
  if (!S_ISDIR(root.st_mode)) return out;

  // One open level of the walk; `next` is the offset in `names` of the first entry not yet
  // visited. An explicit stack keeps deep trees off the call stack.
  struct Frame {
    std::string dir;
    std::uint32_t folder;
    std::string names;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({folder, out.add_folder(PathList::kNoFolder, folder), list_directory(folder)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t end = top.names.find('\0', top.next);
    const std::string_view name = std::string_view(top.names).substr(top.next, end - top.next);
    // Advanced before a subfolder is pushed, so the walk resumes behind it once that subfolder is
    // finished.
    top.next = end + 1;
    std::string path = join(top.dir, name);
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as neither folder nor file and is
    // skipped; a link back up the tree cannot cause an endless walk.
    if (::lstat(path.c_str(), &st) != 0) continue;  // vanished or unreadable
    if (S_ISDIR(st.st_mode)) {
      const std::uint32_t sub = out.add_folder(top.folder, name);
      // Listed in a statement of its own because `path` is moved into the frame on the next line.
      std::string names = list_directory(path);
      stack.push_back({std::move(path), sub, std::move(names)});  // `top` is invalid from here on
    } else if (S_ISREG(st.st_mode) && is_taken(path)) {
      out.add_file(top.folder, name);
    }
  }
  // The list lives through the whole run: without the doubling's spare room.
  out.shrink_to_fit();
  return out;
}

// Spells out each path in full, giving up the compact form; for big trees the PathList takes less
// memory.
std::vector<std::string> collect_folder_files(const std::string& folder) {
  return walk_folder_files(folder).paths();
}

}  // namespace quelvora::indexer
