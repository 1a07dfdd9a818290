#include "platform/system_tools.hpp"

#include <windows.h>

#include <string>

namespace mirvak::platform {

std::filesystem::path system_tool(const std::filesystem::path& relative) {
    std::wstring folder(MAX_PATH, L'\0');
    UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length > folder.size()) {
        folder.resize(length);
        length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    }
    // Without the system folder there is no safe place to look: a path that cannot
    // be started beats a bare name that searches the current folder.
    if (length == 0 || length > folder.size()) {
        return std::filesystem::path(L"\\\\?\\no-system-folder") / relative;
    }
    folder.resize(length);
    return std::filesystem::path(folder) / relative;
}

}  // namespace mirvak::platform
