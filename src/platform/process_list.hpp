#pragma once
// Running processes: a snapshot of (pid, executable name), the executable
// path of a pid, and ending a pid.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"

namespace mirvak::platform {

struct ProcessEntry {
    std::uint32_t pid;
    // The executable's file name as the system reports it, letter case kept,
    // as UTF-8 (what cannot be decoded becomes U+FFFD).
    std::string name;
};

// Every running process, in the order the system yields them.
std::vector<ProcessEntry> list_processes();

// The path of the process's main executable; nothing when the process cannot
// be queried. Paths longer than 511 UTF-16 units come back cut short, as the
// Windows query hands them.
std::optional<std::string> process_executable_path(std::uint32_t pid);

// How long terminate_process waits for a process to end by default.
inline constexpr std::chrono::milliseconds kTerminateWait{5000};

// Ends the process at once (no chance to clean up) and waits for it to be gone.
// Success only when it ended within the wait; a process still there when the wait
// runs out is an error (ETIMEDOUT on Linux, WAIT_TIMEOUT on Windows).
Result<void, IoError> terminate_process(std::uint32_t pid,
                                        std::chrono::milliseconds wait = kTerminateWait);

}  // namespace mirvak::platform
