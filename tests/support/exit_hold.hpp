#pragma once
// Holds a child process at the brink of its exit, as a process that takes long to
// end does: traced with exit stops, even a SIGKILL stops it before it is gone, until
// release() lets it go.

#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>

namespace mirvak::testing {

class ExitHold {
public:
    explicit ExitHold(pid_t pid) : pid_(pid) {
        if (::ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACEEXIT) != 0) {
            throw std::runtime_error("cannot trace the child");
        }
    }
    ExitHold(const ExitHold&) = delete;
    ExitHold& operator=(const ExitHold&) = delete;
    ~ExitHold() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            release();
        }
    }

    // Waits for the exit stop and lets the process end; whether it was held there.
    // Must be called on the thread that made the hold.
    bool release() {
        int status = 0;
        pid_t got;
        while ((got = ::waitpid(pid_, &status, __WALL)) < 0 && errno == EINTR) {
        }
        const bool held = got == pid_ && WIFSTOPPED(status) && (status >> 16) == PTRACE_EVENT_EXIT;
        if (held) {
            ::ptrace(PTRACE_CONT, pid_, nullptr, nullptr);
        }
        pid_ = -1;
        return held;
    }

private:
    pid_t pid_;
};

}  // namespace mirvak::testing
