/*
 * Looks up the user's standard folders, the temporary directory and the path of the running
 * program. Each lookup asks Windows anew and turns a failure into an AppError carrying the system
 * code.
 */
#include "platform/known_folders.hpp"

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <string>

namespace mirvak::platform {

namespace fs = std::filesystem;

namespace {

Result<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    if (FAILED(hr)) {
        // The shell call requires its pointer to be released after a failure as well; freeing null
        // does nothing.
        CoTaskMemFree(path);
        return fail(AppError::io(IoError::from_os(static_cast<int>(hr))));
    }
    fs::path out(path);
    CoTaskMemFree(path);
    return out;
}

}  // namespace

Result<fs::path> local_app_data() {
    return known_folder(FOLDERID_LocalAppData);
}

Result<fs::path> roaming_app_data() {
    return known_folder(FOLDERID_RoamingAppData);
}

Result<fs::path> desktop_dir() {
    return known_folder(FOLDERID_Desktop);
}

Result<fs::path> temp_dir() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    // On success the length leaves out the terminator; a length above the buffer size is the room
    // that would have been needed.
    if (length == 0 || length > buffer.size()) {
        return fail(AppError::io(IoError::from_os(static_cast<int>(GetLastError()))));
    }
    buffer.resize(length);
    return fs::path(buffer);
}

Result<fs::path> current_exe() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return fail(AppError::io(IoError::from_os(static_cast<int>(GetLastError()))));
        }
        // A path that does not fit is cut and the returned length equals the buffer size, so only
        // a smaller length proves it whole. Otherwise the buffer doubles, from 260 to 520 and so
        // on.
        if (length < buffer.size()) {
            buffer.resize(length);
            return fs::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace mirvak::platform
