// How the C library's heap keeps memory the process has freed.
#pragma once

namespace quelvora::platform {

// At most two malloc arenas: the indexing threads each took an arena of their own and kept its
// high-water mark, which piled up run after run. (A fixed threshold for mapping large blocks
// saved more, but made every search map and unmap its buffers.) Call before any thread starts.
void limit_heap_retention();

}  // namespace quelvora::platform
