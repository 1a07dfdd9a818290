#include "platform/self_update.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace mirvak::platform {

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

int copy_file(const std::filesystem::path& from, const std::filesystem::path& to, mode_t mode) {
    Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0)
        return errno;
    Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
    if (out.fd < 0)
        return errno;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.fd, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return w < 0 ? errno : EIO;
            done += w;
        }
    }
    if (::fchmod(out.fd, mode) != 0 || ::fsync(out.fd) != 0)
        return errno;
    const int fd = out.fd;
    out.fd = -1;
    return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace

Result<void, IoError> replace_executable(const std::filesystem::path& executable,
                                         const std::filesystem::path& new_file) {
    struct stat old_info {};
    const mode_t mode =
        ::stat(executable.c_str(), &old_info) == 0 ? (old_info.st_mode & 07777) : 0755;
    // The copy lies beside the executable so that the rename is atomic: a
    // running program keeps its old file open until it ends.
    std::filesystem::path staged = executable;
    staged += fmt::format(".new-{}", ::getpid());
    ::unlink(staged.c_str());
    if (const int error = copy_file(new_file, staged, mode | 0500); error != 0) {
        ::unlink(staged.c_str());
        return fail(IoError::from_os(error));
    }
    if (::rename(staged.c_str(), executable.c_str()) != 0) {
        const int error = errno;
        ::unlink(staged.c_str());
        return fail(IoError::from_os(error));
    }
    return {};
}

Result<void, IoError> start_after_exit(const std::filesystem::path& program) {
    if (::access(program.c_str(), X_OK) != 0)
        return fail(IoError::from_errno());
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls are allowed in a threaded program.
    const std::string path = program.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const pid_t parent = ::getpid();

    const pid_t child = ::fork();
    if (child < 0)
        return fail(IoError::from_errno());
    if (child == 0) {
        // Files this process holds open (the single-instance guard's among
        // them) must stay open neither in the waiting child nor in the new instance.
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        ::setsid();
        // Wait for this process to end: the child is then handed to another parent.
        const struct timespec pause = {0, 20'000'000};
        while (::getppid() == parent)
            ::nanosleep(&pause, nullptr);
        ::execve(path.c_str(), argv, environ);
        ::_exit(127);
    }
    return {};
}

}  // namespace mirvak::platform
