// What the process does about holding the AI service key before anything else runs.
#pragma once

#include "common/result.h"

namespace quelvora::platform {

// Marks the process non-dumpable: no core file is written on a crash, and processes of the same
// user can neither trace it nor read its memory through /proc.
Status make_process_undumpable();

// The core-file size limit, soft and hard, that disable_core_dumps sets: 1 byte rather than 0,
// because the kernel pipes a core to a handler such as systemd-coredump whatever the limit is,
// except at exactly 1; and 1 byte is below the smallest core it writes to a file.
inline constexpr unsigned long kCoreLimitBytes = 1;

// Sets the core-file limit so that no program this process starts (WebKit's web and network
// processes, which are dumpable again after exec) leaves a core with its memory: the limit is
// inherited, and a hard limit lowered cannot be raised again without privilege. Call it before any
// program starts.
Status disable_core_dumps();

// Removes every WEBKIT_INSPECTOR_* variable (the remote and HTTP inspector servers), which would
// open WebKit's inspector to any local process whatever the settings say. Changes the
// environment, so call it before any thread has started.
void remove_webkit_inspector_variables();

}  // namespace quelvora::platform
