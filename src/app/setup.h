// Start-up of the back end: opens the library, builds AppState, registers it and loads the debug
// tracker, writing the start-up lines to standard error in their fixed order.
#pragma once

#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/state_registry.h"
#include "common/result.h"
#include "platform/app_handle.h"

namespace quelvora::app {

// The fatal error of a library that cannot be opened.
inline constexpr const char* kInitDbFailedText = "Failed to init DB";

// Held by the running process in the library's folder; a second process on it stops at start-up.
inline constexpr const char* kLockFileName = "instance.lock";

struct SetupOptions {
  std::string ai_base_url = ai::HttpClient::kDefaultBaseUrl;
};

// The registered state, or a fatal error ("Failed to init DB", the HTTP client's failure, or the
// line saying that another process holds the library) after which the application must not
// start. The library's lock is registered too and held for as long as the registry lives.
Result<std::shared_ptr<AppState>> setup(const platform::AppHandle& app, StateRegistry& registry,
                                        const SetupOptions& options = {});

}  // namespace quelvora::app
