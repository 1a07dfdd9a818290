#pragma once
// The program's job: every process put into it is ended by the system when the
// program ends, normally or not. The job is made once, at the first assignment;
// when that fails, it is never tried again. Where the job lives in a helper
// process (Linux), a helper killed on its own is replaced and its members go over
// to the new one.

#include <cstdint>
#include <string>

#include "core/result.hpp"

namespace mirvak::platform {

// Puts a running process into the job; an error text when there is no job or the
// process cannot be added.
Result<void, std::string> assign_to_job(std::uint32_t pid);

}  // namespace mirvak::platform
