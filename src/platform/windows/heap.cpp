#include "platform/heap.hpp"

namespace mirvak::platform {

// The Windows heap maps blocks above its own threshold (under 1 MiB) one by one
// and unmaps them when freed: nothing to set.
void return_large_blocks_when_freed() {}

}  // namespace mirvak::platform
