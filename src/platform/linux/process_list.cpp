#include "platform/process_list.hpp"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>

#include "core/utf8.hpp"

namespace mirvak::platform {

namespace {

// The Windows query fills a buffer of 512 UTF-16 units, its NUL included.
constexpr std::size_t kPathUnits = 511;

std::optional<std::uint32_t> parse_pid(const char* text) {
    std::uint32_t pid = 0;
    const char* end = text + std::char_traits<char>::length(text);
    const auto [ptr, ec] = std::from_chars(text, end, pid);
    if (ec != std::errc() || ptr != end || pid == 0) {
        return std::nullopt;
    }
    return pid;
}

std::optional<std::string> read_link(const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(length));
    return target;
}

// The executable's path as the kernel links it, without the mark of a replaced file.
std::optional<std::string> executable_link(std::uint32_t pid) {
    auto target = read_link("/proc/" + std::to_string(pid) + "/exe");
    constexpr std::string_view kDeleted = " (deleted)";
    if (target && target->ends_with(kDeleted)) {
        target->resize(target->size() - kDeleted.size());
    }
    return target;
}

struct Stat {
    std::string command;  // the kernel's short name (15 bytes at most)
    bool kernel_thread = false;
    bool ended = false;  // a zombie waiting for its parent, or dead
};

std::optional<Stat> read_stat(std::uint32_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ... flags": comm may itself hold blanks and parentheses.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    Stat stat;
    stat.command = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    std::string field;
    unsigned long flags = 0;
    // state, ppid, pgrp, session, tty_nr, tpgid, then flags.
    rest >> state;
    for (int i = 0; i < 5; ++i) {
        rest >> field;
    }
    rest >> flags;
    stat.ended = state == "Z" || state == "X";
    constexpr unsigned long kKernelThread = 0x00200000;  // PF_KTHREAD
    stat.kernel_thread = (flags & kKernelThread) != 0;
    return stat;
}

Result<void, IoError> kill_and_wait(int pidfd, std::chrono::milliseconds wait) {
    if (::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) != 0) {
        return fail(IoError::from_errno());
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ended{pidfd, POLLIN, 0};
        const int ready =
            ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready > 0) {
            return {};
        }
        if (ready == 0) {
            return fail(IoError::from_os(ETIMEDOUT));
        }
        if (errno != EINTR) {
            return fail(IoError::from_errno());
        }
    }
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
    std::vector<ProcessEntry> processes;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), &::closedir);
    if (!dir) {
        return processes;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const auto pid = parse_pid(entry->d_name);
        if (!pid) {
            continue;
        }
        // A process may end while it is read; then it is simply not listed.
        const auto stat = read_stat(*pid);
        // An ended process that its parent has not reaped yet runs nothing: ending
        // it again would be reported as if a running program had been stopped.
        if (!stat || stat->kernel_thread || stat->ended) {
            continue;
        }
        // The full file name where the link is readable; the short kernel name otherwise.
        std::string name = stat->command;
        if (const auto path = executable_link(*pid)) {
            const auto slash = path->rfind('/');
            name = path->substr(slash == std::string::npos ? 0 : slash + 1);
        }
        processes.push_back({*pid, utf8_lossy(name)});
    }
    return processes;
}

std::optional<std::string> process_executable_path(std::uint32_t pid) {
    const auto path = executable_link(pid);
    if (!path) {
        return std::nullopt;
    }
    return std::string(truncate_utf16_units(utf8_lossy(*path), kPathUnits));
}

Result<void, IoError> terminate_process(std::uint32_t pid, std::chrono::milliseconds wait) {
    // 0 and values that turn negative as pid_t would name process groups.
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        return fail(IoError::from_os(ESRCH));
    }
    // A pidfd names this one process even if its pid is reused meanwhile, and becomes
    // readable when the process has ended, whoever its parent is.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (pidfd < 0) {
        return fail(IoError::from_errno());
    }
    auto outcome = kill_and_wait(pidfd, wait);
    ::close(pidfd);
    return outcome;
}

}  // namespace mirvak::platform
