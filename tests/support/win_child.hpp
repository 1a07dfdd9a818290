#pragma once
// Windows test helpers: the folder of the test program, and a real child process
// that is killed when the object goes away.

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace mirvak::testing {

inline std::filesystem::path test_program_dir() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

class WinChild {
public:
    explicit WinChild(const std::filesystem::path& program, const std::wstring& args = L"") {
        std::wstring command = L"\"" + program.wstring() + L"\" " + args;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, FALSE,
                            CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info_)) {
            throw std::runtime_error("cannot start " + program.string());
        }
        CloseHandle(info_.hThread);
    }
    WinChild(const WinChild&) = delete;
    WinChild& operator=(const WinChild&) = delete;
    ~WinChild() {
        TerminateProcess(info_.hProcess, 1);
        WaitForSingleObject(info_.hProcess, 5000);
        CloseHandle(info_.hProcess);
    }

    DWORD pid() const { return info_.dwProcessId; }
    HANDLE handle() const { return info_.hProcess; }
    // True when the process ended within the time.
    bool ended_within(DWORD milliseconds) const {
        return WaitForSingleObject(info_.hProcess, milliseconds) == WAIT_OBJECT_0;
    }

private:
    PROCESS_INFORMATION info_{};
};

// A copy of the sleeper under a chosen name in a folder.
inline std::filesystem::path copy_sleeper(const std::filesystem::path& folder,
                                          const std::string& name) {
    std::filesystem::create_directories(folder);
    const auto target = folder / name;
    std::filesystem::copy_file(test_program_dir() / "mirvak_sleeper.exe", target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
}

}  // namespace mirvak::testing
