#include "platform/job.hpp"

// Linux has no job object. The job here is a keeper process forked once: it holds
// a pidfd of every process put into the job and the far end of a socket whose near
// end only this program holds. However the program ends, the kernel closes that
// end, the keeper reads end of input and kills every process it still holds.

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/log.hpp"

namespace mirvak::platform {

namespace {

constexpr std::string_view kTarget = "mirvak_vpn_lib::platform::windows::job";
constexpr char kReady = 'R';
constexpr char kAdded = 'A';
constexpr char kFull = 'F';
constexpr int kKeeperSocket = 3;
constexpr int kMaxMembers = 1024;

int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfd_kill(int pidfd) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}

ssize_t send_byte(int fd, char byte) {
    return ::send(fd, &byte, 1, MSG_NOSIGNAL);
}

// The keeper runs in a child forked from a program that has other threads: only
// system calls from here on, no allocation, no locks.
[[noreturn]] void run_keeper(int socket) {
    if (socket != kKeeperSocket) {
        ::dup2(socket, kKeeperSocket);
    }
    ::syscall(SYS_close_range, kKeeperSocket + 1, ~0U, 0);
    // Out of the program's process group and deaf to the signals a terminal or a
    // session sends, so that it outlives the program it guards.
    ::setpgid(0, 0);
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
        ::sigaction(sig, &ignore, nullptr);
    }
    ::prctl(PR_SET_NAME, "mirvak-job", 0, 0, 0);

    static pollfd fds[1 + kMaxMembers];
    nfds_t count = 1;
    fds[0] = {kKeeperSocket, POLLIN, 0};
    if (send_byte(kKeeperSocket, kReady) != 1) {
        ::_exit(1);
    }
    for (;;) {
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Members that ended leave the job.
        for (nfds_t i = 1; i < count;) {
            if (fds[i].revents != 0) {
                ::close(fds[i].fd);
                fds[i] = fds[--count];
            } else {
                ++i;
            }
        }
        if (fds[0].revents == 0) {
            continue;
        }
        char byte = 0;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        iovec io{&byte, 1};
        msghdr message;
        std::memset(&message, 0, sizeof message);
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(kKeeperSocket, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // the program has ended
        }
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        int member = -1;
        if (header != nullptr && header->cmsg_level == SOL_SOCKET &&
            header->cmsg_type == SCM_RIGHTS) {
            std::memcpy(&member, CMSG_DATA(header), sizeof member);
        }
        if (member >= 0 && count < static_cast<nfds_t>(1 + kMaxMembers)) {
            fds[count++] = {member, POLLIN, 0};
            send_byte(kKeeperSocket, kAdded);
        } else {
            if (member >= 0) {
                ::close(member);
            }
            send_byte(kKeeperSocket, kFull);
        }
    }
    for (nfds_t i = 1; i < count; ++i) {
        pidfd_kill(fds[i].fd);
    }
    ::_exit(0);
}

// The program's end of the keeper's socket.
std::optional<int> init_job_object() {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        log::warn(kTarget, "job: CreateJobObjectW returned null");
        return std::nullopt;
    }
    const pid_t keeper = ::fork();
    if (keeper < 0) {
        ::close(sockets[0]);
        ::close(sockets[1]);
        log::warn(kTarget, "job: CreateJobObjectW returned null");
        return std::nullopt;
    }
    if (keeper == 0) {
        run_keeper(sockets[1]);
    }
    ::close(sockets[1]);
    char ready = 0;
    ssize_t n;
    while ((n = ::recv(sockets[0], &ready, 1, 0)) < 0 && errno == EINTR) {
    }
    if (n != 1 || ready != kReady) {
        ::close(sockets[0]);
        log::warn(kTarget, "job: SetInformationJobObject failed");
        return std::nullopt;
    }
    return sockets[0];
}

struct Job {
    std::optional<int> socket = init_job_object();
    std::mutex mutex;  // one assignment at a time on the socket
};

Job& engine_job() {
    static Job job;
    return job;
}

}  // namespace

Result<void, std::string> assign_to_job(std::uint32_t pid) {
    Job& job = engine_job();
    if (!job.socket) {
        return fail(std::string("job not available"));
    }
    const int pidfd = pidfd_open(static_cast<pid_t>(pid));
    if (pidfd < 0) {
        return fail(fmt::format("OpenProcess({}) failed", pid));
    }
    std::lock_guard lock(job.mutex);
    char byte = 'P';
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io{&byte, 1};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &pidfd, sizeof pidfd);
    ssize_t sent;
    while ((sent = ::sendmsg(*job.socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    char answer = 0;
    ssize_t received = 0;
    if (sent == 1) {
        while ((received = ::recv(*job.socket, &answer, 1, 0)) < 0 && errno == EINTR) {
        }
    }
    if (sent != 1 || received != 1 || answer != kAdded) {
        return fail(std::string("AssignProcessToJobObject failed"));
    }
    return {};
}

}  // namespace mirvak::platform
