/*
 * Answers the handle's folder queries through free functions.
 */
#include "platform/app_handle.h"

#include "platform/paths.h"

namespace quelvora::platform {

// Without `platform::` the name would find this member and recurse.
Result<std::filesystem::path> AppHandle::app_data_dir() const { return platform::app_data_dir(); }
Result<std::filesystem::path> AppHandle::user_data_dir() const { return platform::user_data_dir(); }

}  // namespace quelvora::platform
