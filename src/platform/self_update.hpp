#pragma once
// The two system steps of installing a new build of the running program.

#include <filesystem>

#include "core/error.hpp"
#include "core/result.hpp"
#include "platform/file.hpp"

namespace mirvak::platform {

// Puts a copy of what `new_file` holds (read through its handle from the start)
// in the place of the (running) executable. The old file is moved out of the way
// and goes once the process has ended; on failure the executable path still
// holds the old program.
Result<void, IoError> replace_executable(const std::filesystem::path& executable, File& new_file);

// Starts `program` without arguments, with this process's environment, working
// folder and standard handles, once this process has ended. The new instance
// therefore never meets the ending one (the single-instance guard would hand
// over to it and leave no instance running). Returns once the start is
// arranged; the caller ends the process next. Windows starts the new instance
// at once, and the new instance waits in finish_restart().
Result<void, IoError> start_after_exit(const std::filesystem::path& program);

// Called first thing at start. After a restart, waits (a bounded time) until the
// instance that started this one has ended and removes the old executable file
// it left behind; otherwise does nothing. (Linux starts the new instance only
// after the old one has ended, and leaves no file behind.)
void finish_restart();

}  // namespace mirvak::platform
