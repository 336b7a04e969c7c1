// The bodies of the settings, library and watched-folder commands. Each answers the compact JSON
// text of its value or the error text the page receives; each takes the locks it needs itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "common/result.h"
#include "db/connection.h"
#include "db/records.h"
#include "platform/app_handle.h"
#include "platform/host.h"

namespace quelvora::app {

using Answer = Result<std::string>;

inline constexpr const char* kFileNotFoundText = "File not found";
inline constexpr const char* kBuiltinCategoryText = "Cannot delete built-in categories";
inline constexpr const char* kEmptyFolderPathText = "Folder path must not be empty";
inline constexpr const char* kNotAFolderText = "Not an existing folder: ";
inline constexpr const char* kDebugDataJson =
    "{\"message\":\"Debug data endpoint ready - integrate with debug_tracker module\","
    "\"status\":\"initialized\"}";

// Settings and control.
Answer cmd_set_api_key(AppState& state, const std::string& key);
Answer cmd_get_api_key(AppState& state);
Answer cmd_cancel_ai_request(AppState& state);
Answer cmd_reset_index(AppState& state);
Answer cmd_get_debug_data();

// Library.
Answer cmd_get_files(AppState& state);
// cmd_get_files' value a page of rows at a time, the database locked for each page only.
inline constexpr std::size_t kFileListPageBytes = 1u << 20;
platform::AnswerPieces cmd_get_files_pieces(std::shared_ptr<AppState> state);
// The page's own file list: cmd_get_files' rows, each with only the fields the views read.
Answer cmd_list_library_files(AppState& state);
Answer cmd_get_file_preview(AppState& state, int64_t file_id);
Answer cmd_get_categories(AppState& state);
Answer cmd_create_category(AppState& state, const std::string& name, const std::string& color);
Answer cmd_toggle_category_hidden(AppState& state, int64_t category_id, bool hidden);
Answer cmd_delete_category(AppState& state, int64_t category_id);
Answer cmd_reassign_file_category(AppState& state, int64_t file_id, const std::string& new_category,
                                  const std::optional<std::string>& new_cluster);
Answer cmd_get_activity_log(AppState& state, int64_t limit);

// File operations and undo; cmd_open_file goes through the host's opener and takes no lock.
Answer cmd_execute_file_operation(AppState& state, const FileOperation& operation,
                                  const std::optional<std::string>& batch_id,
                                  const std::optional<std::string>& batch_title);
Answer cmd_undo_operation(AppState& state, int64_t log_id);
Answer cmd_open_file(const platform::AppHandle& app, const std::string& path);

// Watched folders.
Answer cmd_add_watched_folder(AppState& state, const std::string& folder_path);
Answer cmd_get_watched_folders(AppState& state, const platform::AppHandle& app);
Answer cmd_remove_watched_folder(AppState& state, const std::string& folder_path);

// The paths of every watched-folder row spelled differently from `folder`; unreadable rows are
// skipped.
Result<std::vector<std::string>> collect_other_watched_paths(db::Connection& conn,
                                                             const std::string& folder);

// Removes the files within `folder` that none of `others` covers (their activity-log entries
// lose the file link) together with their full-text entries. The caller runs it inside the
// transaction of the whole removal.
Status remove_files_under_folder(db::Connection& conn, const std::string& folder,
                                 const std::vector<std::string>& others);

}  // namespace quelvora::app
