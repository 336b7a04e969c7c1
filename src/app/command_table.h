// The table of all 31 IPC commands: names, argument keys and types in reading order, and bodies.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "ipc/dispatcher.h"
#include "platform/app_handle.h"

namespace quelvora::app {

// Every body keeps `state` and `app` alive while it runs; one that met a damaged page has the
// library repaired (db::ensure_db_healthy) before it answers.
std::vector<ipc::CommandSpec> command_table(std::shared_ptr<AppState> state,
                                            std::shared_ptr<const platform::AppHandle> app);

}  // namespace quelvora::app
