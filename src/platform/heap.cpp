/*
 * Caps glibc's malloc at two arenas through a process-wide mallopt setting.
 */
#include "platform/heap.h"

#include <malloc.h>

namespace quelvora::platform {

namespace {
constexpr int kMostArenas = 2;
}  // namespace

void limit_heap_retention() { ::mallopt(M_ARENA_MAX, kMostArenas); }

}  // namespace quelvora::platform
