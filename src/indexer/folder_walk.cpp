#include "indexer/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <utility>

#include "text/unicode.h"

namespace quelvora::indexer {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Reads a whole directory listing and closes it at once, so a deep tree never holds more than one
// descriptor open.
std::vector<std::string> list_directory(const std::string& path) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) return names;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

void keep_if_supported(std::string path, std::vector<std::string>& out) {
  if (text::is_valid_utf8(path) && is_supported_extension(path)) out.push_back(std::move(path));
}

}  // namespace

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
  if (dot == std::string::npos || dot == 0) return "";
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return "";
  return text::to_lower(ext);
}

bool is_supported_extension(std::string_view path) {
  const std::string ext = path_extension(path);
  return ext == "pdf" || ext == "txt" || ext == "docx" || ext == "png" || ext == "jpg" ||
         ext == "jpeg";
}

std::vector<std::string> collect_folder_files(const std::string& folder) {
  std::vector<std::string> out;
  struct stat root;
  if (::stat(folder.c_str(), &root) != 0) return out;  // the root itself is followed
  if (S_ISREG(root.st_mode)) {
    keep_if_supported(folder, out);
    return out;
  }
  if (!S_ISDIR(root.st_mode)) return out;

  struct Frame {
    std::string dir;
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({folder, list_directory(folder)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    std::string path = join(top.dir, top.names[top.next++]);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;  // vanished or unreadable
    if (S_ISDIR(st.st_mode)) {
      std::vector<std::string> names = list_directory(path);
      stack.push_back({path, std::move(names)});  // `top` is invalid from here on
    } else if (S_ISREG(st.st_mode)) {
      keep_if_supported(std::move(path), out);
    }
  }
  // The list lives through the whole run: without the doubling's spare room.
  out.shrink_to_fit();
  return out;
}

}  // namespace quelvora::indexer
