/*
 * Starts Windows processes and wires up their standard streams. ChildProcess::spawn and run_to_end
 * share start(), which prepares both ends of each stream, limits what the child inherits, launches
 * it and returns raw handles that a ChildProcess then owns. spawn_detached launches directly and
 * keeps no handle. Inside start() a missing handle is null, while the classes store -1 for it.
 */
#include "platform/child_process.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>
#include <vector>

#include "platform/system_tools.hpp"
#include "platform/windows/wide.hpp"

namespace mirvak::platform {

namespace {

constexpr DWORD kCreateNoWindow = 0x08000000;
constexpr DWORD kDetachedProcess = 0x00000008;

HANDLE as_handle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}
std::intptr_t as_value(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// Resetting the value to -1 makes a second close harmless, so explicit closing and the destructor
// can overlap.
void close_handle(std::intptr_t& value) {
    if (value != -1) {
        ::CloseHandle(as_handle(value));
        value = -1;
    }
}

// Call this straight after the failed call: further system calls, even those that clean up, may
// overwrite the thread's last error.
IoError last_error() {
    return IoError::from_os(static_cast<int>(::GetLastError()));
}

// One argument as the C runtime's command-line parser reads it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // An empty argument must be quoted or it would vanish from the line. Text without blanks or
    // quotes goes in unchanged, since backslashes are literal unless a quote follows them.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    // The end is tested inside the loop, after a run of backslashes has been counted, because what
    // follows the run decides how it is written.
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            // Doubling preserves the run and the extra backslash escapes the quote, so one
            // backslash before a quote becomes three.
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

// The program goes first, both as the child's argument zero and as the name the system launches,
// because CreateProcessW is given no separate application name. Its quoting therefore also keeps a
// path with spaces in one piece.
std::wstring command_line(const std::filesystem::path& program,
                          const std::vector<std::string>& args) {
    std::wstring line;
    append_quoted(line, program.wstring());
    for (const auto& arg : args) {
        line += L' ';
        append_quoted(line, windows::to_wide(arg));
    }
    return line;
}

// The child's working folder: its own folder, or the system folder for a bare name.
// Never ours, which is wherever the program was first started from, and which a
// command interpreter child would search for the programs it runs.
std::wstring working_folder(const std::filesystem::path& program) {
    if (program.is_absolute() && program.has_parent_path()) {
        return program.parent_path().wstring();
    }
    // A relative path with folders, such as bin\x.exe, ends up here too. The "." stands for the
    // system folder itself and normalizing removes it.
    return system_tool(".").lexically_normal().wstring();
}

// A pipe whose parent end can be read with overlapped I/O (anonymous pipes cannot).
Result<std::pair<HANDLE, HANDLE>, IoError> overlapped_output_pipe() {
    // The process id separates running processes and the counter separates pipes within this one.
    // It is atomic so that concurrent starts get different names.
    static std::atomic<unsigned> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\mirvak-child-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial++);
    // Creation fails if the name already exists, instead of joining a pipe made elsewhere. The
    // single instance leaves room for one client, the write end opened below, and this end is not
    // inheritable.
    HANDLE read = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    if (read == INVALID_HANDLE_VALUE) {
        return fail(last_error());
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Opening the name connects the pipe. This end is inheritable and without overlapped mode,
    // since the child will use it as an ordinary standard handle.
    HANDLE write = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (write == INVALID_HANDLE_VALUE) {
        const IoError error = last_error();
        ::CloseHandle(read);
        return fail(error);
    }
    return std::pair{read, write};
}

// Plain handles without an owner: whoever receives them must close them. A stream that is not
// piped has null here.
struct Started {
    DWORD pid;
    HANDLE process;
    HANDLE stdin_write;
    HANDLE stdout_read;
    HANDLE stderr_read;
};

// On success the process handle and the parent's pipe ends pass to the caller. On failure
// everything opened so far is closed before the error is returned.
Result<Started, IoError> start(const std::filesystem::path& program,
                               const std::vector<std::string>& args,
                               const std::array<Stdio, 3>& streams, bool overlapped_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_ends[3] = {nullptr, nullptr, nullptr};
    HANDLE parent_ends[3] = {nullptr, nullptr, nullptr};
    // Entries are set to null once closed, so this can run at any stage without closing a handle
    // twice.
    auto close_all = [&] {
        for (HANDLE& h : child_ends) {
            if (h != nullptr && h != INVALID_HANDLE_VALUE) {
                ::CloseHandle(h);
            }
            h = nullptr;
        }
        for (HANDLE& h : parent_ends) {
            if (h != nullptr && h != INVALID_HANDLE_VALUE) {
                ::CloseHandle(h);
            }
            h = nullptr;
        }
    };
    const DWORD std_ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        HANDLE own = ::GetStdHandle(std_ids[i]);
        const bool usable = own != nullptr && own != INVALID_HANDLE_VALUE;
        // A program without a console may have no standard handles. Inherit then falls back to
        // NUL, which gives the child a valid handle.
        if (streams[i] == Stdio::Null || (streams[i] == Stdio::Inherit && !usable)) {
            child_ends[i] = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        } else if (streams[i] == Stdio::Inherit) {
            // The duplicate is inheritable even when our own handle is not, and closing it later
            // leaves our own stream open.
            if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(),
                                   &child_ends[i], 0, TRUE, DUPLICATE_SAME_ACCESS)) {
                child_ends[i] = INVALID_HANDLE_VALUE;
            }
        } else if (i == 0 || !overlapped_reads) {
            // Standard input takes this branch even when overlapped reads are wanted, because the
            // parent only writes to it.
            HANDLE read = nullptr;
            HANDLE write = nullptr;
            if (!::CreatePipe(&read, &write, &inherit, 0)) {
                child_ends[i] = INVALID_HANDLE_VALUE;
            } else {
                // The direction turns on the index: the child reads from stream 0 and writes to
                // streams 1 and 2. The pipe makes both ends inheritable, so the parent's end has
                // that taken away again.
                child_ends[i] = i == 0 ? read : write;
                parent_ends[i] = i == 0 ? write : read;
                ::SetHandleInformation(parent_ends[i], HANDLE_FLAG_INHERIT, 0);
            }
        } else {
            auto pipe = overlapped_output_pipe();
            if (!pipe) {
                close_all();
                return fail(std::move(pipe).error());
            }
            parent_ends[i] = pipe->first;
            child_ends[i] = pipe->second;
        }
        if (child_ends[i] == INVALID_HANDLE_VALUE) {
            // Failed branches only mark the slot and leave the reporting to this point, with no
            // system call in between that could replace the error.
            const IoError error = last_error();
            child_ends[i] = nullptr;
            close_all();
            return fail(error);
        }
    }

    // Only these three handles reach the child, whatever else is inheritable here.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    // The call above has no list to fill. It is expected to fail and serves to report how many
    // bytes the list needs.
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    // The attribute list refers to this array without copying it, so the array must live until the
    // process has been created.
    std::vector<HANDLE> inherited;
    for (HANDLE h : child_ends) {
        if (std::find(inherited.begin(), inherited.end(), h) == inherited.end()) {
            inherited.push_back(h);
        }
    }
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                     nullptr)) {
        const IoError error = last_error();
        close_all();
        return fail(error);
    }

    STARTUPINFOEXW startup{};
    // The size of the extended structure, which goes together with EXTENDED_STARTUPINFO_PRESENT;
    // without that flag the attribute list would not be used.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_ends[0];
    startup.StartupInfo.hStdOutput = child_ends[1];
    startup.StartupInfo.hStdError = child_ends[2];
    startup.lpAttributeList = attributes;

    // CreateProcessW may modify the command line in place, so it needs a writable buffer.
    std::wstring line = command_line(program, args);
    const std::wstring folder = working_folder(program);
    PROCESS_INFORMATION info{};
    const BOOL created = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                          kCreateNoWindow | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                          folder.c_str(), &startup.StartupInfo, &info);
    // Saved before the cleanup below can change the last error.
    const IoError error = created ? IoError::other("") : last_error();
    ::DeleteProcThreadAttributeList(attributes);
    // The parent must give up its copies of the child's ends. While it held a write end, reading
    // the child's output would never reach the end.
    for (HANDLE& h : child_ends) {
        ::CloseHandle(h);
        h = nullptr;
    }
    if (!created) {
        close_all();
        return fail(error);
    }
    ::CloseHandle(info.hThread);
    return Started{info.dwProcessId, info.hProcess, parent_ends[0], parent_ends[1], parent_ends[2]};
}

// Translates the null used by start() into the -1 that the classes and close_handle treat as no
// handle.
std::intptr_t value_or_none(HANDLE handle) {
    return handle == nullptr ? -1 : as_value(handle);
}

}  // namespace

// --- PipeWriter ---

void PipeWriter::close() {
    close_handle(handle_);
}

Result<void, IoError> PipeWriter::write_all(std::string_view data) {
    if (handle_ == -1) {
        return fail(IoError::from_os(ERROR_INVALID_HANDLE));
    }
    while (!data.empty()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so larger data goes out in pieces of at most 1 GiB: 2.5
        // GiB needs at least three writes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        if (!::WriteFile(as_handle(handle_), data.data(), chunk, &written, nullptr)) {
            return fail(last_error());
        }
        if (written == 0) {
            return fail(IoError::other("failed to write whole buffer"));
        }
        data.remove_prefix(written);
    }
    return {};
}

// --- ChildProcess ---

Result<ChildProcess, IoError> ChildProcess::spawn(const SpawnSpec& spec) {
    // The output ends are created for overlapped I/O, so reads from them must pass an OVERLAPPED
    // structure.
    auto started = start(spec.program, spec.args, {spec.in, spec.out, spec.err}, true);
    if (!started) {
        return fail(std::move(started).error());
    }
    ChildProcess child;
    child.pid_ = started->pid;
    child.process_ = as_value(started->process);
    child.stdin_ = value_or_none(started->stdin_write);
    child.stdout_ = value_or_none(started->stdout_read);
    child.stderr_ = value_or_none(started->stderr_read);
    return child;
}

ChildProcess::~ChildProcess() {
    close_handle(stdin_);
    close_handle(stdout_);
    close_handle(stderr_);
    // Closing the handle neither stops the process nor leaves anything behind.
    close_handle(process_);
    pid_ = 0;
}

Result<void, IoError> ChildProcess::kill() {
    // Once waited for, the process is gone; the system may still accept the handle.
    if (process_ == -1 || exit_code_) {
        return fail(IoError::from_os(ERROR_INVALID_HANDLE));
    }
    // The child ends with exit code 1, which wait() then reports. Termination is only started
    // here; wait() tells when it is complete.
    if (!::TerminateProcess(as_handle(process_), 1)) {
        return fail(last_error());
    }
    return {};
}

Result<int, IoError> ChildProcess::wait() {
    if (exit_code_) {
        return *exit_code_;
    }
    if (process_ == -1) {
        return fail(IoError::from_os(ERROR_INVALID_HANDLE));
    }
    // There is no time limit. A child blocked on a full output pipe will not end until someone
    // reads it, so piped output has to be drained first.
    if (::WaitForSingleObject(as_handle(process_), INFINITE) != WAIT_OBJECT_0) {
        return fail(last_error());
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(as_handle(process_), &code)) {
        return fail(last_error());
    }
    // Cached, so later calls need no system query and kill() knows the process is gone. Codes
    // above the int range turn negative: 0xC0000005 becomes -1073741819.
    exit_code_ = static_cast<int>(code);
    return *exit_code_;
}

std::optional<int> ChildProcess::try_wait() {
    if (exit_code_ || process_ == -1) {
        return exit_code_;
    }
    DWORD code = 0;
    // A zero timeout only polls. The wait comes first because GetExitCodeProcess also succeeds for
    // a running process, with 259, which could equally be a real exit code.
    if (::WaitForSingleObject(as_handle(process_), 0) == WAIT_OBJECT_0 &&
        ::GetExitCodeProcess(as_handle(process_), &code)) {
        exit_code_ = static_cast<int>(code);
    }
    return exit_code_;
}

Result<void, IoError> spawn_detached(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) {
    std::wstring line = command_line(program, args);
    const std::wstring folder = working_folder(program);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // No handles are inherited, and success means only that the process was created; its exit code
    // is not available from here.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                          kCreateNoWindow | kDetachedProcess, nullptr, folder.c_str(), &startup,
                          &info)) {
        return fail(last_error());
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return {};
}

Result<RunOutput, IoError> run_to_end(const std::filesystem::path& program,
                                      const std::vector<std::string>& args, Output output) {
    // Plain pipes are requested because the loop below reads without an OVERLAPPED structure.
    // Standard error goes to NUL, which leaves one pipe to drain.
    auto started =
        start(program, args,
              {Stdio::Inherit, output == Output::Capture ? Stdio::Pipe : Stdio::Null, Stdio::Null},
              false);
    if (!started) {
        return fail(std::move(started).error());
    }
    // From here on the ChildProcess owns the handles, so an early return closes them as well.
    ChildProcess child;
    child.pid_ = started->pid;
    child.process_ = as_value(started->process);
    child.stdout_ = value_or_none(started->stdout_read);
    RunOutput result{0, {}};
    if (child.stdout_ != -1) {
        char buffer[8192];
        DWORD n = 0;
        // The output is read before waiting, since a child that fills the pipe would otherwise
        // block while we wait for it. ReadFile fails once the last write end is closed, which is
        // the normal end of the loop.
        while (::ReadFile(as_handle(child.stdout_), buffer, sizeof buffer, &n, nullptr) && n > 0) {
            result.output.append(buffer, n);
        }
        close_handle(child.stdout_);
    }
    auto code = child.wait();
    if (!code) {
        return fail(std::move(code).error());
    }
    result.exit_code = *code;
    return result;
}

}  // namespace mirvak::platform
