// The indexing commands of the command table.
#pragma once

#include <string>

#include "app/app_state.h"
#include "app/command_bodies.h"
#include "platform/app_handle.h"

namespace quelvora::app {

// Indexes one folder; answers the JSON array of the indexed paths.
Answer cmd_index_folder(AppState& state, const platform::AppHandle& app,
                        const std::string& folder_path);

// Indexes every supported file of the folder afresh, rebuilds the full-text table and, with a key
// set, classifies each indexed file again; answers the number of files indexed, or the first
// indexing failure's message.
Answer cmd_reindex_folder(AppState& state, const platform::AppHandle& app,
                          const std::string& folder_path);

}  // namespace quelvora::app
