// What the process does about holding the AI service key before anything else runs.
#pragma once

#include "common/result.h"

namespace quelvora::platform {

// Marks the process non-dumpable: no core file is written on a crash, and processes of the same
// user can neither trace it nor read its memory through /proc.
Status make_process_undumpable();

// Removes every WEBKIT_INSPECTOR_* variable (the remote and HTTP inspector servers), which would
// open WebKit's inspector to any local process whatever the settings say. Changes the
// environment, so call it before any thread has started.
void remove_webkit_inspector_variables();

}  // namespace quelvora::platform
