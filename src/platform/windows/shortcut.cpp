// The desktop shortcut through PowerShell: SHORTCUT_SCRIPT runs as an encoded command
// and takes its three paths from variables set for that process alone, so that no
// path is ever parsed as part of a script or a command line.

#include "platform/shortcut.hpp"

#include <fmt/format.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <thread>

#include "core/utf8.hpp"
#include "platform/system_tools.hpp"
#include "platform/windows/wide.hpp"

namespace mirvak::platform {

namespace {

using windows::to_wide;

// Owns one system handle and closes it once. Both null and INVALID_HANDLE_VALUE count as empty,
// since system calls use either to report failure.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
        handle_ = nullptr;
    }
    HANDLE get() const { return handle_; }
    // Lets a system call fill in the handle. A handle already held would be overwritten without
    // being closed, so call this only while empty.
    HANDLE* out() { return &handle_; }

private:
    HANDLE handle_ = nullptr;
};

// Tells whether a "NAME=value" entry has the given name, ignoring case as Windows does.
// "Path=C:\x" matches PATH, but "PATHEXT=.EXE" does not, because its fifth character is not "=".
// The length test comes first so that this character exists.
bool same_name(std::wstring_view entry, std::wstring_view name) {
    if (entry.size() <= name.size() || entry[name.size()] != L'=') {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::towupper(entry[i]) != std::towupper(name[i])) {
            return false;
        }
    }
    return true;
}

// This process's environment with the given variables set, as a sorted block.
std::wstring environment_with(const std::vector<std::pair<std::wstring, std::wstring>>& set) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The system's block is a run of NUL-terminated strings ended by an empty one, so each
        // step skips a string and its NUL.
        for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
            const std::wstring_view entry(p);
            // Inherited entries that are about to be set are dropped, so that the child does not
            // see two values for one name.
            const bool replaced = std::any_of(set.begin(), set.end(), [&](const auto& variable) {
                return same_name(entry, variable.first);
            });
            if (!replaced) {
                entries.emplace_back(entry);
            }
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : set) {
        entries.push_back(name + L"=" + value);
    }
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return _wcsicmp(a.c_str(), b.c_str()) < 0;
    });
    std::wstring block;
    for (const auto& entry : entries) {
        block += entry;
        block.push_back(L'\0');
    }
    // A second NUL ends the block: A=1 and B=2 become "A=1", NUL, "B=2", NUL, NUL.
    block.push_back(L'\0');
    return block;
}

// Reads the pipe to its end; false with the error code when a read fails.
bool read_all(HANDLE pipe, std::string& out, DWORD& error) {
    char buffer[4096];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &read, nullptr)) {
            const DWORD code = GetLastError();
            // A broken pipe is the normal end of output: every writing end has been closed.
            if (code == ERROR_BROKEN_PIPE) {
                return true;
            }
            error = code;
            return false;
        }
        if (read == 0) {
            return true;
        }
        out.append(buffer, read);
    }
}

// Used for any failed system call around the child, including reads and waits, not just for
// starting it. A script that runs and fails gets a different message, with its exit code.
AppError spawn_error(DWORD code) {
    return AppError::platform(
        fmt::format("spawn powershell: {}", IoError::from_os(static_cast<int>(code)).display()));
}

}  // namespace

boost::asio::awaitable<Result<void>> create_shortcut(const std::filesystem::path& desktop,
                                                     std::string_view name,
                                                     const std::filesystem::path& target,
                                                     const std::filesystem::path& working_dir) {
    co_return co_await create_shortcut_with(
        system_tool(std::filesystem::path("WindowsPowerShell") / "v1.0" / "powershell.exe"),
        desktop, name, target, working_dir);
}

// Starts PowerShell, collects its output and turns a nonzero exit code into an error. Nothing in
// the body is awaited, so it holds the thread that runs it until PowerShell ends, with no time
// limit.
boost::asio::awaitable<Result<void>> create_shortcut_with(
    const std::filesystem::path& powershell, const std::filesystem::path& desktop,
    std::string_view name, const std::filesystem::path& target,
    const std::filesystem::path& working_dir) {
    const std::filesystem::path link = desktop / (to_wide(name) + L".lnk");
    // Named by full path and started in its own folder: a bare name would also be
    // looked for in the current folder.
    std::wstring command = L"\"" + powershell.wstring() +
                           L"\" -NoProfile -NonInteractive -EncodedCommand " +
                           to_wide(powershell_encoded_command(SHORTCUT_SCRIPT));
    const std::wstring folder = powershell.parent_path().wstring();
    std::wstring environment = environment_with({{L"MRVK_LNK", link.native()},
                                                 {L"MRVK_TARGET", target.native()},
                                                 {L"MRVK_CWD", working_dir.native()}});

    // The child can use the pipes only if their handles are inheritable. CreatePipe applies this
    // to both ends, so the reading ends are taken back out below.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle out_read, out_write, err_read, err_write;
    if (!CreatePipe(out_read.out(), out_write.out(), &inheritable, 0) ||
        !CreatePipe(err_read.out(), err_write.out(), &inheritable, 0)) {
        co_return fail(spawn_error(GetLastError()));
    }
    // Only the writing ends go to the child.
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_write.get();
    startup.hStdError = err_write.get();
    PROCESS_INFORMATION process{};
    // The command line must be a writable buffer, as CreateProcessW may modify it. The environment
    // is wide text, which CREATE_UNICODE_ENVIRONMENT has to announce.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                        folder.c_str(), &startup, &process)) {
        co_return fail(spawn_error(GetLastError()));
    }
    Handle child(process.hProcess);
    CloseHandle(process.hThread);
    // This process must drop its own copies of the writing ends before reading. While they stay
    // open the pipes never report their end, and both reads would wait forever.
    out_write.reset();
    err_write.reset();

    // Both pipes are drained side by side, so that neither fills up while the
    // other is read.
    std::string output, errors;
    DWORD out_error = 0, err_error = 0;
    bool out_ok = true;
    // The thread writes output, out_error and out_ok, so these may be read only after the join.
    // Standard error is read on the current thread meanwhile.
    std::thread out_reader([&] { out_ok = read_all(out_read.get(), output, out_error); });
    const bool err_ok = read_all(err_read.get(), errors, err_error);
    out_reader.join();
    if (!err_ok || !out_ok) {
        // If both reads failed, the error from standard error is the one reported.
        co_return fail(spawn_error(!err_ok ? err_error : out_error));
    }
    // Closed pipes do not prove that the process has ended, and its exit code is final only once
    // it has.
    if (WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0) {
        co_return fail(spawn_error(GetLastError()));
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(child.get(), &code)) {
        co_return fail(spawn_error(GetLastError()));
    }
    // The code is shown as signed, so 0xFFFFFFFF reads as -1. Only standard error goes into the
    // message; standard output is read just to keep its pipe from filling.
    if (code != 0) {
        co_return fail(AppError::platform(fmt::format(
            "powershell exit Some({}): {}", static_cast<std::int32_t>(code), utf8_lossy(errors))));
    }
    co_return Result<void>();
}

}  // namespace mirvak::platform
