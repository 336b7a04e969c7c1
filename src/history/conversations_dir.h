// Where saved conversations live: the "conversations" folder in the application's data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/app_handle.h"

namespace quelvora::history {

// The folder, created (mode 0700) with its missing parents when absent. Errors: "Failed to
// resolve app data dir: {}" and "Failed to create conversation directory: {}".
Result<std::filesystem::path> conversations_dir(const platform::AppHandle& app);

// A folder's canonical path as text, or its plain path when canonicalisation fails.
std::string folder_text(const std::filesystem::path& folder);

// The folder's canonical path as text (its plain path when canonicalisation fails), or nothing
// when the folder cannot be resolved or created. This is the text recorded in watched_folders.
std::optional<std::string> canonical_conversations_dir(const platform::AppHandle& app);

// Removes what saves cut short by a kill left in the folder: files named like the temporary copy
// a save renames into place ("<id>.json.tmp-XXXXXX", "<id>.md.tmp-XXXXXX", and the
// "<id>.json.<8 hex>.tmp" of earlier builds). Nothing else is touched, and a missing folder is not
// created. Gives the number removed.
std::size_t remove_interrupted_saves(const platform::AppHandle& app);

// True for a name of that form.
bool is_interrupted_save_name(std::string_view name);

}  // namespace quelvora::history
