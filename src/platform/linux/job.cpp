#include "platform/job.hpp"

// Linux has no job object. The job here is a keeper process: it holds a pidfd of
// every process put into the job and the far end of a socket whose near end only
// this program holds. However the program ends, the kernel closes that end, the
// keeper reads end of input and kills every process it still holds.
//
// The keeper can be killed on its own. The program keeps a pidfd of each member
// too and a thread that waits for the keeper's end: a new keeper is started and
// given every member still running, so that the members still end with the
// program. A parent-death signal would not do: it follows the thread that
// spawned the engine, not the program, and an engine with file capabilities
// loses it at exec.

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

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

struct Keeper {
    pid_t pid = -1;
    int pidfd = -1;   // readable once the keeper has ended
    int socket = -1;  // the program's end
};

// Forks a keeper and waits until it is ready.
std::optional<Keeper> start_keeper() {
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
    const int pidfd = pidfd_open(keeper);
    if (n != 1 || ready != kReady || pidfd < 0) {
        ::close(sockets[0]);
        if (pidfd >= 0) {
            ::close(pidfd);
        }
        ::kill(keeper, SIGKILL);
        while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
        }
        log::warn(kTarget, "job: SetInformationJobObject failed");
        return std::nullopt;
    }
    return Keeper{keeper, pidfd, sockets[0]};
}

// Ends the program's side of a keeper that has ended or is ending.
void release_keeper(const Keeper& keeper) {
    ::close(keeper.socket);
    while (::waitpid(keeper.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(keeper.pidfd);
}

enum class Handover { Added, Refused, KeeperLost };

// Gives the keeper a member's pidfd and waits for its answer.
Handover hand_over(int socket, int member) {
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
    std::memcpy(CMSG_DATA(header), &member, sizeof member);
    ssize_t sent;
    while ((sent = ::sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (sent != 1) {
        return Handover::KeeperLost;
    }
    char answer = 0;
    ssize_t received;
    while ((received = ::recv(socket, &answer, 1, 0)) < 0 && errno == EINTR) {
    }
    if (received != 1) {
        return Handover::KeeperLost;
    }
    return answer == kAdded ? Handover::Added : Handover::Refused;
}

bool has_ended(int pidfd) {
    pollfd fd{pidfd, POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1;
}

class Job {
public:
    Result<void, std::string> assign(std::uint32_t pid) {
        std::lock_guard lock(mutex_);
        if (!started_) {
            started_ = true;
            keeper_ = start_keeper();
            if (keeper_) {
                try {
                    std::thread([this] { watch_keeper(); }).detach();
                } catch (const std::system_error& error) {
                    log::warn(kTarget, "job: cannot watch the keeper: {}", error.what());
                }
            }
        }
        if (!keeper_) {
            return fail(std::string("job not available"));
        }
        const int member = pidfd_open(static_cast<pid_t>(pid));
        if (member < 0) {
            return fail(fmt::format("OpenProcess({}) failed", pid));
        }
        forget_ended_members();
        auto handover = hand_over(keeper_->socket, member);
        if (handover == Handover::KeeperLost) {
            // Killed before the watcher could see it.
            replace_keeper();
            if (keeper_) {
                handover = hand_over(keeper_->socket, member);
            }
        }
        if (handover != Handover::Added) {
            ::close(member);
            return fail(std::string("AssignProcessToJobObject failed"));
        }
        members_.push_back(member);
        return {};
    }

private:
    void watch_keeper() {
        for (;;) {
            int pidfd;
            std::uint64_t generation;
            {
                std::lock_guard lock(mutex_);
                if (!keeper_) {
                    return;
                }
                // Its own copy: the keeper's may be closed by a replacement meanwhile.
                pidfd = ::fcntl(keeper_->pidfd, F_DUPFD_CLOEXEC, 0);
                generation = generation_;
            }
            if (pidfd < 0) {
                log::warn(kTarget, "job: cannot watch the keeper: {}", std::strerror(errno));
                return;
            }
            pollfd fd{pidfd, POLLIN, 0};
            while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {
            }
            ::close(pidfd);
            std::lock_guard lock(mutex_);
            if (keeper_ && generation == generation_) {
                replace_keeper();
            }
        }
    }

    // The keeper has ended or is ending: a new one takes over every member.
    void replace_keeper() {
        log::warn(kTarget, "job: keeper pid={} ended; starting a new one", keeper_->pid);
        release_keeper(*keeper_);
        keeper_ = start_keeper();
        ++generation_;
        if (!keeper_) {
            for (int member : members_) {
                ::close(member);
            }
            members_.clear();
            return;
        }
        forget_ended_members();
        for (auto it = members_.begin(); it != members_.end();) {
            switch (hand_over(keeper_->socket, *it)) {
                case Handover::Added:
                    ++it;
                    break;
                case Handover::Refused:
                    ::close(*it);
                    it = members_.erase(it);
                    break;
                case Handover::KeeperLost:
                    return;  // the watcher sees this keeper's end too
            }
        }
    }

    void forget_ended_members() {
        std::erase_if(members_, [](int member) {
            if (!has_ended(member)) {
                return false;
            }
            ::close(member);
            return true;
        });
    }

    std::mutex mutex_;
    bool started_ = false;          // the first keeper is started once
    std::optional<Keeper> keeper_;  // none: the job is not available
    std::uint64_t generation_ = 0;  // counts replaced keepers
    std::vector<int> members_;      // pidfds of the members, for a new keeper
};

Job& engine_job() {
    static Job& job = *new Job;  // never destroyed: its thread runs until the process ends
    return job;
}

}  // namespace

Result<void, std::string> assign_to_job(std::uint32_t pid) {
    return engine_job().assign(pid);
}

}  // namespace mirvak::platform
