/*
 * Starts programs with posix_spawn, wires their standard streams and collects their exit codes.
 * ChildProcess::spawn, spawn_detached and run_to_end share start(), which returns the pid and this
 * process's pipe ends. A pid may be waited for only once, so ChildProcess keeps the exit code
 * after reaping and does not use the pid again. A child that nobody waits for goes to a background
 * thread instead.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

extern char** environ;

namespace mirvak::platform {

namespace {

// Setting -1 makes a second call harmless, which the clean-up paths rely on: they close ends that
// may be closed already or were never opened.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void close_fd(std::intptr_t& fd) {
    if (fd >= 0) {
        ::close(static_cast<int>(fd));
        fd = -1;
    }
}

// Follows the shell's convention: exit(3) gives 3, and a death by SIGKILL (9) gives 128 + 9 = 137.
int exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// A dropped child is still reaped once it ends, so that it leaves no zombie.
void reap_in_background(int pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

class SpawnFileActions {
public:
    SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

struct Pipe {
    int read = -1;
    int write = -1;
};

// The descriptors are this process's ends of the pipes, -1 for a stream that is not piped. Whoever
// receives this must close them and reap the pid.
struct Started {
    int pid;
    int stdin_fd;
    int stdout_fd;
    int stderr_fd;
};

// Streams are indexed by descriptor number: 0 input, 1 output, 2 errors. First the pipes are made,
// then the child's set-up is described, and last the child is spawned; a failure on the way closes
// every pipe end.
Result<Started, IoError> start(const std::filesystem::path& program,
                               const std::vector<std::string>& args,
                               const std::array<Stdio, 3>& streams, bool new_session) {
    std::array<Pipe, 3> pipes;
    auto close_all = [&] {
        for (auto& pipe : pipes) {
            close_fd(pipe.read);
            close_fd(pipe.write);
        }
    };
    for (int i = 0; i < 3; ++i) {
        if (streams[i] != Stdio::Pipe) {
            continue;
        }
        int fds[2];
        // Close-on-exec, so that children started meanwhile by other threads do not
        // hold our ends open.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            // Saved first, because the closes may overwrite errno.
            const int code = errno;
            close_all();
            return fail(IoError::from_os(code));
        }
        pipes[i] = {fds[0], fds[1]};
    }

    SpawnFileActions actions;
    for (int i = 0; i < 3; ++i) {
        switch (streams[i]) {
            case Stdio::Inherit:
                break;
            case Stdio::Null:
                posix_spawn_file_actions_addopen(actions.get(), i, "/dev/null",
                                                 i == 0 ? O_RDONLY : O_WRONLY, 0);
                break;
            case Stdio::Pipe:
                // The copy made by dup2 does not carry close-on-exec, so it survives into the new
                // program while the original ends close.
                posix_spawn_file_actions_adddup2(actions.get(),
                                                 i == 0 ? pipes[i].read : pipes[i].write, i);
                break;
        }
    }
    // Whatever else this process has open (without close-on-exec) stays here.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    SpawnAttributes attributes;
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec. Without this reset a child would inherit this
    // program's ignored SIGPIPE and keep writing to a closed pipe.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) {
        sigaddset(&defaults, sig);
    }
    // The mask is inherited too: a signal blocked in the spawning thread would otherwise stay
    // blocked in the child.
    posix_spawnattr_setsigmask(attributes.get(), &no_signals);
    posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A session of its own detaches the child from our terminal, so a hang-up or Ctrl+C there does
    // not reach it.
    if (new_session) {
        flags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setflags(attributes.get(), flags);

    const std::string path = program.string();
    // Holds pointers into path and args, which both outlive the spawn call; the list must end with
    // a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    // "tool" is looked up in PATH, while "./tool" and "/opt/tool" are used as they stand.
    const bool search_path = path.find('/') == std::string::npos;
    const int rc = search_path ? ::posix_spawnp(&pid, path.c_str(), actions.get(), attributes.get(),
                                                argv.data(), environ)
                               : ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(),
                                               argv.data(), environ);
    // The child's ends belong to the child now (or to nobody on failure).
    close_fd(pipes[0].read);
    // With our copy of the write end open, a reader of the output would never see its end.
    close_fd(pipes[1].write);
    close_fd(pipes[2].write);
    // posix_spawn returns the error code instead of setting errno.
    if (rc != 0) {
        close_all();
        return fail(IoError::from_os(rc));
    }
    return Started{pid, pipes[0].write, pipes[1].read, pipes[2].read};
}

}  // namespace

// --- PipeWriter ---

void PipeWriter::close() {
    close_fd(handle_);
}

// Ends only when all the data is in the pipe or an error occurs, so it blocks while the pipe is
// full and the child does not read.
Result<void, IoError> PipeWriter::write_all(std::string_view data) {
    if (handle_ < 0) {
        return fail(IoError::from_os(EBADF));
    }
    while (!data.empty()) {
        // MSG_NOSIGNAL does not apply to pipes; a closed reader gives EPIPE here
        // only because the program ignores SIGPIPE, so block it for this thread.
        sigset_t pipe_signal;
        sigset_t previous;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
        const ssize_t written = ::write(static_cast<int>(handle_), data.data(), data.size());
        // Kept before the signal calls below, which may change errno.
        const int code = errno;
        if (written < 0 && code == EPIPE) {
            // Consume the pending SIGPIPE so that it is not delivered later.
            timespec zero{};
            sigtimedwait(&pipe_signal, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (written < 0) {
            if (code == EINTR) {
                continue;
            }
            return fail(IoError::from_os(code));
        }
        if (written == 0) {
            return fail(IoError::other("failed to write whole buffer"));
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// --- ChildProcess ---

Result<ChildProcess, IoError> ChildProcess::spawn(const SpawnSpec& spec) {
    auto started = start(spec.program, spec.args, {spec.in, spec.out, spec.err}, false);
    if (!started) {
        return fail(std::move(started).error());
    }
    ChildProcess child;
    child.pid_ = static_cast<std::uint32_t>(started->pid);
    child.stdin_ = started->stdin_fd;
    child.stdout_ = started->stdout_fd;
    child.stderr_ = started->stderr_fd;
    return child;
}

// Closing the pipes gives a child that reads its piped input an end of file. The child itself is
// not killed; if it has not been reaped, a background thread waits for it.
ChildProcess::~ChildProcess() {
    close_fd(stdin_);
    close_fd(stdout_);
    close_fd(stderr_);
    if (pid_ > 0 && !exit_code_) {
        reap_in_background(static_cast<int>(pid_));
    }
    pid_ = 0;
}

Result<void, IoError> ChildProcess::kill() {
    if (pid_ == 0 || exit_code_) {
        // Reaped: the id may belong to another process by now.
        return fail(IoError::from_os(ESRCH));
    }
    // Only sends the signal. The child remains to be reaped by wait(), try_wait() or the
    // destructor.
    if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0) {
        return fail(IoError::from_errno());
    }
    return {};
}

// Repeated calls return the stored code, since the system forgets a child once it is reaped. The
// pipes are left alone: a child reading piped input to its end will not finish until that pipe is
// closed.
Result<int, IoError> ChildProcess::wait() {
    if (exit_code_) {
        return *exit_code_;
    }
    if (pid_ == 0) {
        return fail(IoError::from_os(ECHILD));
    }
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0) {
        if (errno != EINTR) {
            return fail(IoError::from_errno());
        }
    }
    exit_code_ = exit_code_of(status);
    return *exit_code_;
}

// With WNOHANG, waitpid returns 0 while the child runs, so the result stays empty; it is also
// empty when waitpid fails.
std::optional<int> ChildProcess::try_wait() {
    if (exit_code_ || pid_ == 0) {
        return exit_code_;
    }
    int status = 0;
    if (::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == static_cast<pid_t>(pid_)) {
        exit_code_ = exit_code_of(status);
    }
    return exit_code_;
}

// The new program gets /dev/null for all three streams and its own session. Success means that it
// was started and says nothing about how it ends.
Result<void, IoError> spawn_detached(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) {
    auto started = start(program, args, {Stdio::Null, Stdio::Null, Stdio::Null}, true);
    if (!started) {
        return fail(std::move(started).error());
    }
    reap_in_background(started->pid);
    return {};
}

Result<RunOutput, IoError> run_to_end(const std::filesystem::path& program,
                                      const std::vector<std::string>& args, Output output) {
    auto child =
        ChildProcess::spawn({program, args, Stdio::Inherit,
                             output == Output::Capture ? Stdio::Pipe : Stdio::Null, Stdio::Null});
    if (!child) {
        return fail(std::move(child).error());
    }
    RunOutput result{0, {}};
    // The output is read to its end before the wait. In the other order a child that fills the
    // pipe would block on writing while we block on its exit.
    if (child->stdout_ >= 0) {
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(static_cast<int>(child->stdout_), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // End of file comes once every write end is closed, including copies held by processes
            // the child started.
            if (n <= 0) {
                break;
            }
            result.output.append(buffer, static_cast<std::size_t>(n));
        }
        close_fd(child->stdout_);
    }
    auto code = child->wait();
    if (!code) {
        return fail(std::move(code).error());
    }
    result.exit_code = *code;
    return result;
}

}  // namespace mirvak::platform
