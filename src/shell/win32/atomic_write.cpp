/*
 * Replaces a file's content on Windows by writing a new file beside it, flushing it and renaming
 * it over the old one. A failed step removes the temporary file and leaves the old content in
 * place. Both functions build the same temporary name, one per target, so two writes of one file
 * must not overlap.
 */
#include <windows.h>

#include <fmt/format.h>

#include "core/error.hpp"
#include "platform/windows/wide.hpp"
#include "shell/store.hpp"

namespace mirvak::shell {

Result<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
        return fail(fmt::format("create {}: {}",
                                platform::windows::to_utf8_lossy(file.parent_path().wstring()),
                                ec.message()));
    }
    // Beside the target, so both are on one volume: MoveFileExW is not given the flag that lets it
    // copy across volumes. "a.json" gives "a.json.tmp".
    const std::filesystem::path temporary = file.wstring() + L".tmp";
    auto error = [&](const char* step) {
        // Read before DeleteFileW, which can overwrite the thread's last error.
        const auto code = int(GetLastError());
        DeleteFileW(temporary.c_str());
        return fail(fmt::format("{} {}: {}", step, platform::windows::to_utf8_lossy(file.wstring()),
                                IoError::from_os(code).display()));
    };
    // Made new, never opened through whatever is at the name: a link there goes first.
    DeleteFileW(temporary.c_str());
    HANDLE out = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        return error("write");
    }
    DWORD written = 0;
    // The flush must come before the rename; otherwise a crash could leave the new name on disk
    // without its bytes. Comparing written catches a short write.
    const bool whole = WriteFile(out, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                       written == bytes.size() && FlushFileBuffers(out);
    if (!whole) {
        CloseHandle(out);
        return error("write");
    }
    // The handle was opened with no sharing, so the rename would fail while it is open.
    CloseHandle(out);
    // Replaces the old file in one step; readers see the old bytes or the new.
    if (!MoveFileExW(temporary.c_str(), file.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return error("replace");
    }
    return {};
}

// The suffix must match the one used for writing. With no such file the call fails, and that is
// ignored.
void remove_leftover_temporaries(const std::filesystem::path& file) {
    DeleteFileW((file.wstring() + L".tmp").c_str());
}

}  // namespace mirvak::shell
