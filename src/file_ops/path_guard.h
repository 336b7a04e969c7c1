// Where the file operations may act: both ends of every move, rename and undo lie inside a
// watched folder, and never in or above the application's data, the trash, the user's
// configuration or a system folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "file_ops/disk.h"
#include "text/path_text.h"

namespace quelvora::file_ops {

// The user's home folder ($HOME when absolute); its hidden entries hold keys and login files.
std::optional<std::string> current_home_folder();

struct PathGuard {
  // The folders of the file lists' system-path rule (the application's data folder, the trash);
  // trash folders anywhere count by their names.
  text::SystemFolders system_folders;
  // Folders that nothing may enter, leave or be moved over, nor any folder above them; each in
  // its plain and its canonical spelling. They are recognised by their text and by their
  // identity, so a bind mount of one elsewhere is refused too.
  std::vector<std::string> protected_roots;
  // The hidden entries directly inside this folder, and everything below them, are protected
  // like the roots; nor is the folder itself or one above it moved.
  std::optional<std::string> home = current_home_folder();
};

struct WatchedFolder {
  std::string lexical;
  std::optional<std::string> real;
  std::string stored;              // the row's own text
  std::optional<ObjectId> object;  // what its path reached when it was recorded
};

// "Refused: the watched folder {folder} was replaced"
std::string replaced_folder_text(const std::string& folder);

// Records what the watched folder at `stored` (its row's text) reaches now: the folder that the
// user has just chosen, whatever it is.
Status remember_watched_folder(db::Connection& conn, const std::string& stored);

// Records at a start what every watched folder reaches: where nothing is recorded yet, and where
// the path is a plain folder again (made anew, a drive mounted again). A path that has become a
// link keeps what was recorded, so the operations refuse it.
Status remember_watched_folders_at_start(db::Connection& conn);

// For a folder with nothing recorded (added by another road, or missing until now): records what
// its path reaches unless that path is a link, which is never trusted on first sight.
void remember_first_sight(db::Connection& conn, const WatchedFolder& folder);

// The protected folders of the running user: the user data folder (which holds the application's
// data, the extraction log and the trash), the configuration folder (autostart entries), ~/.local
// and the operating system's own top-level folders.
std::vector<std::string> current_protected_roots();

// The guard of the running user: the system folders, the protected folders and the home folder.
PathGuard current_path_guard();

// None when `source` may be moved, renamed or deleted, else the refusal's text: it must lie
// inside a watched folder (by its text and through links), be none of them nor hold one, and be
// neither in nor above a protected place.
Result<std::optional<std::string>> refusal_for_source(db::Connection& conn,
                                                      const std::string& source,
                                                      const PathGuard& guard);

// None when something may be put at `target` (a path that does not exist yet), else the
// refusal's text, which names `shown`: the target must lie inside a watched folder, by its text
// and through the real path of its nearest existing ancestor, and in no protected place.
Result<std::optional<std::string>> refusal_for_target(db::Connection& conn,
                                                      const std::string& target,
                                                      const std::string& shown,
                                                      const PathGuard& guard);

// The watched folders' paths, normalised lexically; those that are not absolute are left out.
Result<std::vector<std::string>> watched_folder_texts(db::Connection& conn);

// The same folders with their real paths (none where a folder does not resolve).
Result<std::vector<WatchedFolder>> watched_folders(db::Connection& conn);

// True when `path` (lexically normal) is a hidden entry directly inside `home` or lies below one.
bool in_home_keys(const std::string& path, const std::string& home);

// True when `path` lies strictly below `folder` (both lexically normal).
bool strictly_within(const std::string& path, const std::string& folder);

// The path with its nearest existing ancestor resolved through links and the rest kept as it
// is; none when no ancestor resolves.
std::optional<std::string> real_path_of_new(const std::string& path);

}  // namespace quelvora::file_ops
