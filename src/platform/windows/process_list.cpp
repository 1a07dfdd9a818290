#include "platform/process_list.hpp"

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
// clang-format on

#include "platform/windows/wide.hpp"

namespace mirvak::platform {

std::vector<ProcessEntry> list_processes() {
    std::vector<ProcessEntry> processes;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return processes;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        processes.push_back({entry.th32ProcessID, windows::to_utf8_lossy(entry.szExeFile)});
    }
    CloseHandle(snapshot);
    return processes;
}

std::optional<std::string> process_executable_path(std::uint32_t pid) {
    // Reading the main module's name reads the process's memory: it needs PROCESS_VM_READ too.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr) {
        return std::nullopt;
    }
    wchar_t buffer[512] = {};
    const DWORD length = GetModuleFileNameExW(process, nullptr, buffer, 512);
    CloseHandle(process);
    if (length == 0) {
        return std::nullopt;
    }
    // A path that does not fit comes back cut short; without its NUL it may fill the buffer.
    std::wstring_view path(buffer, length);
    if (const auto nul = path.find(L'\0'); nul != std::wstring_view::npos) {
        path = path.substr(0, nul);
    }
    return windows::to_utf8_lossy(path);
}

Result<void, IoError> terminate_process(std::uint32_t pid, std::chrono::milliseconds wait) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) {
        return fail(IoError::from_os(static_cast<int>(GetLastError())));
    }
    Result<void, IoError> result;
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        // Already ended, its object kept alive by some handle: nothing was ended here.
        // Windows refuses to terminate it; Wine would report success.
        result = fail(IoError::from_os(ERROR_ACCESS_DENIED));
    } else if (!TerminateProcess(process, 1)) {
        result = fail(IoError::from_os(static_cast<int>(GetLastError())));
    } else {
        // Termination is asynchronous: only an ended process counts as ended.
        switch (WaitForSingleObject(process, static_cast<DWORD>(wait.count()))) {
            case WAIT_OBJECT_0:
                break;
            case WAIT_TIMEOUT:
                result = fail(IoError::from_os(WAIT_TIMEOUT));
                break;
            default:
                result = fail(IoError::from_os(static_cast<int>(GetLastError())));
                break;
        }
    }
    CloseHandle(process);
    return result;
}

}  // namespace mirvak::platform
