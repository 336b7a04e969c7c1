// Where Quelvora keeps its data on Linux, and private folder creation.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"
#include "text/path_text.h"

namespace quelvora::platform {

// The application identifier; the application data folder is the user data folder joined with it.
inline constexpr const char* kAppIdentifier = "app.quelvora";

// The desktop application's id (reverse DNS): its name on the session bus, its program name and
// window class, and the name of its desktop entry, icon and AppStream metadata.
inline constexpr const char* kApplicationId = "app.quelvora.Quelvora";

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share (the counterpart of the
// per-user roaming application-data folder). Fails when neither can be determined.
Result<std::filesystem::path> user_data_dir();

// user_data_dir() joined with kAppIdentifier.
Result<std::filesystem::path> app_data_dir();

// Creates `dir` and its missing parents; folders this call creates get mode 0700, since they hold
// the text of private documents. Existing folders are left as they are.
Status create_private_dirs(const std::filesystem::path& dir);

// The system folders of the running user, from XDG_DATA_HOME / HOME: the application data
// folder and the user's trash folder. Folders that cannot be determined are left out.
text::SystemFolders current_system_folders();

// A path as text; sequences that are not valid UTF-8 become U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// The system's message for an errno value followed by " (os error N)".
std::string os_error_text(int err);

}  // namespace quelvora::platform
