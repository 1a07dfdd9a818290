#pragma once
// How the process heap treats large blocks.

namespace mirvak::platform {

// From here on, large blocks go back to the system as soon as they are freed. Large
// buffers that come and go (replies of services, messages of pages) would otherwise
// stay with the heap of whichever thread freed them, and the program would grow with
// each thread that once held one. Called once at start, before other threads run.
void return_large_blocks_when_freed();

}  // namespace mirvak::platform
