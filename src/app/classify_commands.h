// The classification commands of the command table.
#pragma once

#include <cstdint>

#include "ai/classify_file.h"
#include "app/app_state.h"
#include "app/command_bodies.h"
#include "platform/app_handle.h"

namespace quelvora::app {

// The classification's view of the shared state (for every caller of ai::classify_file).
ai::ClassifyEnv classify_env(AppState& state, const platform::AppHandle& app);

// Classifies one file; answers the stored classification.
Answer cmd_classify_file(AppState& state, const platform::AppHandle& app, int64_t file_id);

// Classifies up to 50 unclassified files one after another; answers how many were taken.
Answer cmd_classify_all_unclassified(AppState& state, const platform::AppHandle& app);

}  // namespace quelvora::app
