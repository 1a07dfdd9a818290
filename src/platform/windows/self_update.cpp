// Windows keeps a running program's file open: it cannot be overwritten or
// deleted, but it can be renamed. The old file is moved aside within its folder,
// the new one copied into place, and the moved file removed by the next start.

#include "platform/self_update.hpp"

#include <windows.h>

#include <optional>
#include <string>

#include "platform/file.hpp"
#include "platform/known_folders.hpp"
#include "platform/windows/self_update_steps.hpp"

namespace mirvak::platform {

namespace {

// Names the restarted instance the process it must outlast.
constexpr wchar_t kRestartVariable[] = L"MIRVAK_RESTARTED_BY";
constexpr DWORD kWaitForOldInstanceMs = 30'000;

IoError last_error() {
    return IoError::from_os(static_cast<int>(::GetLastError()));
}

std::filesystem::path with_suffix(const std::filesystem::path& path, const std::wstring& suffix) {
    std::filesystem::path out = path;
    out += suffix;
    return out;
}

// "<exe>.old-<n>": free names, since an earlier one may still be running. The
// search is bounded: a folder whose names cannot be read or freed gives none.
constexpr unsigned kAsideNames = 100;

std::optional<std::filesystem::path> aside_name(const std::filesystem::path& executable) {
    for (unsigned n = 0; n < kAsideNames; ++n) {
        auto candidate = with_suffix(executable, L".old-" + std::to_wstring(n));
        std::error_code ec;
        if (!std::filesystem::exists(candidate, ec) && !ec) {
            return candidate;
        }
        (void)remove_file(candidate);  // left from a run that has ended
        if (!std::filesystem::exists(candidate, ec) && !ec) {
            return candidate;
        }
    }
    return std::nullopt;
}

void remove_left_behind(const std::filesystem::path& executable) {
    std::error_code ec;
    const auto prefix = executable.filename().native() + L".old-";
    for (const auto& entry : std::filesystem::directory_iterator(executable.parent_path(), ec)) {
        if (entry.path().filename().native().rfind(prefix, 0) == 0) {
            (void)remove_file(entry.path());
        }
    }
}

}  // namespace

}  // namespace mirvak::platform

namespace mirvak::platform::windows {

Result<void, IoError> replace_executable(const std::filesystem::path& executable, File& new_file,
                                         const RenameFile& rename) {
    // The copy is made beside the executable first, so that the step that puts
    // it in place is a rename within one folder.
    const auto staged =
        with_suffix(executable, L".new-" + std::to_wstring(::GetCurrentProcessId()));
    auto folder = Folder::open(executable.parent_path());
    if (!folder) {
        return fail(std::move(folder).error());
    }
    (void)remove_file(staged);
    const auto copy = [&]() -> Result<void, IoError> {
        if (auto rewound = new_file.rewind(); !rewound) {
            return rewound;
        }
        auto out = folder->create_new(staged.filename());
        if (!out) {
            return fail(std::move(out).error());
        }
        if (auto copied = copy_contents(new_file, *out); !copied) {
            return copied;
        }
        if (auto synced = out->sync(); !synced) {
            return synced;
        }
        return out->close();
    };
    if (auto copied = copy(); !copied) {
        (void)remove_file(staged);
        return copied;
    }
    const auto found = aside_name(executable);
    if (!found) {
        (void)remove_file(staged);
        return fail(IoError::from_os(ERROR_CANNOT_MAKE));
    }
    const auto& aside = *found;
    if (!rename(executable, aside)) {
        const IoError error = last_error();
        (void)remove_file(staged);
        return fail(error);
    }
    if (!rename(staged, executable)) {
        const IoError error = last_error();
        // The old program goes back: the executable path must never stay empty.
        ::MoveFileExW(aside.c_str(), executable.c_str(), MOVEFILE_WRITE_THROUGH);
        (void)remove_file(staged);
        return fail(error);
    }
    return {};
}

}  // namespace mirvak::platform::windows

namespace mirvak::platform {

Result<void, IoError> replace_executable(const std::filesystem::path& executable, File& new_file) {
    return windows::replace_executable(
        executable, new_file,
        [](const std::filesystem::path& from, const std::filesystem::path& to) {
            return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
        });
}

Result<void, IoError> start_after_exit(const std::filesystem::path& program) {
    // The new instance inherits this environment; it waits for this process.
    const std::wstring pid = std::to_wstring(::GetCurrentProcessId());
    ::SetEnvironmentVariableW(kRestartVariable, pid.c_str());
    std::wstring command_line = L"\"" + program.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                                          FALSE, 0, nullptr, nullptr, &startup, &process);
    const DWORD error = ::GetLastError();
    ::SetEnvironmentVariableW(kRestartVariable, nullptr);
    if (!started) {
        return fail(IoError::from_os(static_cast<int>(error)));
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return {};
}

void finish_restart() {
    wchar_t value[32] = {};
    const DWORD length = ::GetEnvironmentVariableW(kRestartVariable, value, 32);
    if (length == 0 || length >= 32) {
        return;
    }
    // Not handed on to what this instance starts.
    ::SetEnvironmentVariableW(kRestartVariable, nullptr);
    const auto pid = static_cast<DWORD>(std::wcstoul(value, nullptr, 10));
    if (HANDLE old = ::OpenProcess(SYNCHRONIZE, FALSE, pid)) {
        ::WaitForSingleObject(old, kWaitForOldInstanceMs);
        ::CloseHandle(old);
    }
    if (auto exe = current_exe()) {
        remove_left_behind(*exe);
    }
}

}  // namespace mirvak::platform
