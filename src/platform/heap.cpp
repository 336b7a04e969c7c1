#include "platform/heap.h"

#include <malloc.h>

namespace quelvora::platform {

namespace {
constexpr int kMostArenas = 2;
constexpr int kMappedBlockBytes = 256 * 1024;
}  // namespace

void limit_heap_retention() {
  ::mallopt(M_ARENA_MAX, kMostArenas);
  ::mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
}

}  // namespace quelvora::platform
