// How the C library's heap keeps memory the process has freed.
#pragma once

namespace quelvora::platform {

// At most two malloc arenas, and blocks of 256 KiB and more always mapped on their own (the
// threshold no longer rises after such a block is freed). The indexing threads each took an
// arena of their own and kept its high-water mark, and freed large buffers stayed in the heap;
// both piled up run after run. Call before any thread starts; a setting the C library refuses
// is left as it was.
void limit_heap_retention();

}  // namespace quelvora::platform
