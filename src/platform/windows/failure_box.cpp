#include "platform/failure_box.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace mirvak::platform {

void show_failure_box(std::string_view title, std::string_view message) {
    // No window of ours exists yet: the box must come to the front by itself.
    MessageBoxW(nullptr, windows::to_wide(message).c_str(), windows::to_wide(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace mirvak::platform
