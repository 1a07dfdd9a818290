#pragma once
// A real child process for tests, killed and reaped when the object goes away;
// and a program that only waits, copied under a chosen name.

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/wide.hpp"
#include "support/win_child.hpp"
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirvak::testing {

#ifdef _WIN32

inline unsigned own_pid() {
    return GetCurrentProcessId();
}
inline std::filesystem::path own_program() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

class Child {
public:
    Child(const std::filesystem::path& program, const std::vector<std::string>& args)
        : child_(std::in_place, program, command_args(args)), pid_(child_->pid()) {}

    unsigned pid() const { return pid_; }
    void kill() { TerminateProcess(child_->handle(), 1); }
    bool running() const { return !child_->ended_within(0); }

    // Waits for the child's end and lets go of it; returns its exit code.
    int wait() {
        DWORD code = 0;
        child_->ended_within(INFINITE);
        GetExitCodeProcess(child_->handle(), &code);
        child_.reset();
        return static_cast<int>(code);
    }

private:
    static std::wstring command_args(const std::vector<std::string>& args) {
        std::wstring line;
        for (const auto& arg : args) {
            line += (line.empty() ? L"\"" : L" \"") + platform::windows::to_wide(arg) + L"\"";
        }
        return line;
    }

    std::optional<WinChild> child_;
    unsigned pid_;
};

// True when wait() says the process was ended by force, as the platform layer
// ends a process: terminated with exit code 1.
inline bool ended_by_force(int status) {
    return status == 1;
}

// Copies the program that only waits into the folder under the name.
inline std::filesystem::path copy_sleep(const std::filesystem::path& folder,
                                        const std::string& name) {
    return copy_sleeper(folder, name);
}

// Its arguments for waiting the given number of seconds.
inline std::vector<std::string> sleep_args(int seconds) {
    return {std::to_string(seconds * 1000)};
}

#else

inline unsigned own_pid() {
    return static_cast<unsigned>(::getpid());
}
inline std::filesystem::path own_program() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

class Child {
public:
    Child(const std::filesystem::path& program_path, std::vector<std::string> args) {
        const std::string program = program_path.string();
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start " + program);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            kill();
            wait();
        }
    }

    pid_t pid() const { return pid_; }
    void kill() { ::kill(pid_, SIGKILL); }
    bool running() const {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }

    // Reaps the child; returns its wait status.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

inline bool ended_by_force(int status) {
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

inline std::filesystem::path copy_sleep(const std::filesystem::path& folder,
                                        const std::string& name) {
    const auto target = folder / name;
    std::filesystem::copy_file("/bin/sleep", target);
    return target;
}

inline std::vector<std::string> sleep_args(int seconds) {
    return {std::to_string(seconds)};
}

#endif

}  // namespace mirvak::testing
