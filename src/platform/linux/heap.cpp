#include "platform/heap.hpp"

#include <malloc.h>

namespace mirvak::platform {

void return_large_blocks_when_freed() {
    // glibc raises its mapping threshold to the size of each mapped block freed
    // (up to 32 MiB): later blocks of that size come from the arenas and stay there.
    // Setting the threshold holds it, at the size glibc starts with.
    (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace mirvak::platform
