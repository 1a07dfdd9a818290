#pragma once
// A thread with a stack of a chosen size, for work that needs more than the
// system's default (the start-up's context building).

#include <cstddef>
#include <functional>

namespace mirvak::platform {

// Runs `work` on a new thread with a stack of `stack_bytes` and waits until it
// has ended. False when the thread cannot be started; `work` has not run then.
bool run_on_thread_and_wait(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace mirvak::platform
