/*
 * Derives the per-user folders from the environment, creates private folders, and turns paths and
 * errno values into text. The base folder feeds the application folder, and both feed the system
 * folder list. Nothing is cached, so each call reads the environment again.
 */
#include "platform/paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/path_text.h"
#include "text/unicode.h"

namespace quelvora::platform {

Result<std::filesystem::path> user_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty value counts as unset: "data" with HOME=/home/u gives
  // /home/u/.local/share.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".local" / "share";
  return make_error(
      "could not determine the user's data folder (neither XDG_DATA_HOME nor HOME is set)");
}

Result<std::filesystem::path> app_data_dir() {
  auto base = user_data_dir();
  if (!base) return base.error();
  return *base / kAppIdentifier;
}

Status create_private_dirs(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (auto p = dir; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::exists(p, ec)) break;
    missing.push_back(p);
    // The root is its own parent, so without this stop the walk might never end.
    if (p == p.parent_path()) break;
  }
  // Collected deepest first, so walked backwards: each parent must exist before its child.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is tolerated because another process may create the folder after the check above.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return system_error(os_error_text(errno), errno);
    }
  }
  // Catches a plain file at `dir`, and an empty path, for which both loops do nothing.
  if (!std::filesystem::is_directory(dir, ec)) return system_error(os_error_text(ENOTDIR), ENOTDIR);
  return {};
}

namespace {

// Each folder in its plain and its canonical spelling.
void add_root(text::SystemFolders& folders, const std::filesystem::path& dir) {
  auto add = [&](std::string root) {
    root = text::comparison_form(root);
    if (std::find(folders.roots.begin(), folders.roots.end(), root) == folders.roots.end()) {
      folders.roots.push_back(std::move(root));
    }
  };
  add(path_to_text(dir));
  std::error_code ec;
  // Resolves links in the part that exists, so a folder not yet created still gets a canonical
  // spelling.
  auto canonical = std::filesystem::weakly_canonical(dir, ec);
  if (!ec) add(path_to_text(canonical));
}

}  // namespace

text::SystemFolders current_system_folders() {
  text::SystemFolders folders;
  if (auto app = app_data_dir()) add_root(folders, *app);
  if (auto user = user_data_dir()) add_root(folders, *user / "Trash");
  return folders;
}

std::string path_to_text(const std::filesystem::path& path) {
  return text::to_valid_utf8_lossy(path.native());
}

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

}  // namespace quelvora::platform
