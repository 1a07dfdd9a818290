#include "platform/file.hpp"

#include <windows.h>

#include <utility>

namespace mirvak::platform {

namespace {

HANDLE as_handle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

IoError last_error() {
    return IoError::from_os(static_cast<int>(::GetLastError()));
}

Result<std::intptr_t, IoError> open_handle(const std::filesystem::path& path, DWORD access,
                                           DWORD share, DWORD disposition) {
    HANDLE file = ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail(last_error());
    }
    return reinterpret_cast<std::intptr_t>(file);
}

}  // namespace

Result<File, IoError> File::open_read(const std::filesystem::path& path) {
    // Another program may keep writing or even delete the file while it is read.
    auto handle = open_handle(
        path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!handle) {
        return fail(std::move(handle).error());
    }
    return File(*handle);
}

Result<File, IoError> File::create(const std::filesystem::path& path) {
    auto handle = open_handle(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    if (!handle) {
        return fail(std::move(handle).error());
    }
    return File(*handle);
}

Result<File, IoError> File::create_new(const std::filesystem::path& path, bool) {
    auto handle = open_handle(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
    if (!handle) {
        return fail(std::move(handle).error());
    }
    return File(*handle);
}

void File::release() noexcept {
    if (handle_ != -1) {
        ::CloseHandle(as_handle(std::exchange(handle_, -1)));
    }
}

Result<std::size_t, IoError> File::read(std::span<char> buffer) {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1U << 30));
    if (!::ReadFile(as_handle(handle_), buffer.data(), want, &got, nullptr)) {
        return fail(last_error());
    }
    return static_cast<std::size_t>(got);
}

Result<void, IoError> File::write_all(std::string_view data) {
    while (!data.empty()) {
        DWORD written = 0;
        const auto want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1U << 30));
        if (!::WriteFile(as_handle(handle_), data.data(), want, &written, nullptr)) {
            return fail(last_error());
        }
        if (written == 0) {
            return fail(IoError::other("failed to write whole buffer"));
        }
        data.remove_prefix(written);
    }
    return {};
}

Result<void, IoError> File::sync() {
    if (!::FlushFileBuffers(as_handle(handle_))) {
        return fail(last_error());
    }
    return {};
}

Result<std::uint64_t, IoError> File::size() {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(as_handle(handle_), &size)) {
        return fail(last_error());
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

Result<void, IoError> File::close() {
    if (!::CloseHandle(as_handle(std::exchange(handle_, -1)))) {
        return fail(last_error());
    }
    return {};
}

Result<void, IoError> rename_file(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail(last_error());
    }
    return {};
}

Result<void, IoError> remove_file(const std::filesystem::path& path) {
    if (!::DeleteFileW(path.c_str())) {
        return fail(last_error());
    }
    return {};
}

std::optional<FileId> file_id(const std::filesystem::path& path) {
    // Folders open only with backup semantics; links are followed by the open.
    HANDLE handle =
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (!ok) {
        return std::nullopt;
    }
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace mirvak::platform
