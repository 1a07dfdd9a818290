#pragma once
// Start-up of the program: readies the shell, builds the application context
// and runs the event loop. Every way the process ends goes through here.

namespace mirvak {

// Never returns: ends the process with its exit code.
[[noreturn]] void run_app();

}  // namespace mirvak
