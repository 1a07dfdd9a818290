#include "platform/thread.hpp"

#include <windows.h>

namespace mirvak::platform {

bool run_on_thread_and_wait(std::size_t stack_bytes, const std::function<void()>& work) {
    // Reserved, not committed: the stack grows into the reservation as it is used.
    HANDLE thread = CreateThread(
        nullptr, stack_bytes,
        [](void* data) -> DWORD {
            (*static_cast<const std::function<void()>*>(data))();
            return 0;
        },
        const_cast<std::function<void()>*>(&work), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        return false;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return true;
}

}  // namespace mirvak::platform
