// The desktop's default-application opener of the window's host.
#pragma once

#include <memory>

#include "platform/opener.h"

namespace quelvora::platform {

// Opens through g_app_info_launch_default_for_uri with the path's file URI (never a shell);
// errors carry GIO's message.
std::shared_ptr<Opener> make_desktop_opener();

}  // namespace quelvora::platform
