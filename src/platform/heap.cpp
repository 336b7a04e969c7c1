#include "platform/heap.h"

#include <malloc.h>

namespace quelvora::platform {

namespace {
// glibc's own starting values: blocks from this size are mapped on their own and unmapped when
// freed, and a heap hands back its free top once it is this large.
constexpr int kMapThreshold = 128 * 1024;
constexpr int kTrimThreshold = 128 * 1024;
}  // namespace

void keep_heap_thresholds() {
  // Setting either one also stops glibc adjusting them; a failure leaves the defaults as they are.
  (void)::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  (void)::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace quelvora::platform
