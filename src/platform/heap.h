// The process's heap: how much of what it frees goes back to the system.
#pragma once

namespace quelvora::platform {

// Keeps glibc's trim and mapping thresholds at their defaults for the rest of the process. Left
// alone, glibc raises both whenever a mapped block is freed (a walk's list, a large answer), up
// to megabytes, and from then on a long indexing run's freed memory stays resident. Call it
// before any thread has started.
void keep_heap_thresholds();

}  // namespace quelvora::platform
