/*
 * Runs a callable on a pthread with a chosen stack size. The caller blocks in the join, so the
 * thread can borrow `work` by pointer instead of copying it.
 */
#include "platform/thread.hpp"

#include <pthread.h>

namespace mirvak::platform {

bool run_on_thread_and_wait(std::size_t stack_bytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    pthread_t thread;
    // A stack size the system refuses stops the chain before a thread is created.
    const bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                         pthread_create(
                             &thread, &attr,
                             [](void* data) -> void* {
                                 (*static_cast<const std::function<void()>*>(data))();
                                 return nullptr;
                             },
                             const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attr);
    if (started) {
        pthread_join(thread, nullptr);
    }
    return started;
}

}  // namespace mirvak::platform
