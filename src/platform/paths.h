// Where Quelvora keeps its data on Linux, and private folder creation.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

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

// A folder path made absolute (against the working folder) and lexically normal: no ".", "..",
// doubled or trailing "/" ("/" stays "/"). The empty text stays empty (it names no folder).
// Nothing on disk is consulted.
std::string normal_folder_path(const std::string& path);

// A path as text; sequences that are not valid UTF-8 become U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// The system's message for an errno value followed by " (os error N)".
std::string os_error_text(int err);

}  // namespace quelvora::platform
