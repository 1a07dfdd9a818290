/*
 * Appends to a file through a Win32 handle kept as an integer, where -1 means none. Opening yields
 * the sole owner, moves pass the handle on, and the destructor closes it.
 */
#include "platform/append_file.hpp"

#include <windows.h>

#include <utility>

namespace mirvak::platform {

namespace {
HANDLE as_handle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}
}  // namespace

// Append access without general write access makes the system place each write at the end of the
// file. A missing file is created and an existing one keeps its content.
Result<AppendFile, IoError> AppendFile::open(const std::filesystem::path& path) {
    // Shared for deletion too, so that the file can be renamed while it is open.
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail(IoError::from_os(static_cast<int>(::GetLastError())));
    }
    return AppendFile(reinterpret_cast<std::intptr_t>(file));
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    // Without this test, assigning an object to itself would close the handle it is meant to keep.
    if (this != &other) {
        if (handle_ != -1) {
            ::CloseHandle(as_handle(handle_));
        }
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

AppendFile::~AppendFile() {
    if (handle_ != -1) {
        ::CloseHandle(as_handle(handle_));
    }
}

// Success means the data was also flushed to the device. On an error, part of the data may already
// be in the file.
Result<void, IoError> AppendFile::write_all(std::string_view data) {
    while (!data.empty()) {
        DWORD written = 0;
        if (!::WriteFile(as_handle(handle_), data.data(), static_cast<DWORD>(data.size()), &written,
                         nullptr)) {
            return fail(IoError::from_os(static_cast<int>(::GetLastError())));
        }
        // A successful write of zero bytes makes no progress and would repeat forever.
        if (written == 0) {
            return fail(IoError::other("failed to write whole buffer"));
        }
        data.remove_prefix(written);
    }
    if (!::FlushFileBuffers(as_handle(handle_))) {
        return fail(IoError::from_os(static_cast<int>(::GetLastError())));
    }
    return {};
}

Result<std::uint64_t, IoError> AppendFile::position() {
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(as_handle(handle_), zero, &position, FILE_CURRENT)) {
        return fail(IoError::from_os(static_cast<int>(::GetLastError())));
    }
    // Appends do not move the pointer of a FILE_APPEND_DATA handle: ask for the size.
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(as_handle(handle_), &size)) {
        return fail(IoError::from_os(static_cast<int>(::GetLastError())));
    }
    // A 120-byte file that was just opened has its pointer at 0, so the size gives the answer,
    // 120.
    return static_cast<std::uint64_t>(std::max(position.QuadPart, size.QuadPart));
}

}  // namespace mirvak::platform
