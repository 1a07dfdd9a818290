/*
 * Checks that a process given to assign_to_job keeps running while the program that assigned it
 * runs, and is killed once that program ends. The work is done by a helper process named
 * mirvak-job, a child of that program, which the tests find, kill and see replaced by way of
 * /proc. Two tests start a separate host program, read the member's pid from its output and then
 * kill the host. For that the test process must first become a subreaper, since waitpid reports
 * the end of an orphan only to the process that adopted it.
 */
#include "platform/job.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "platform/child_process.hpp"
#include "support/pipe_lines.hpp"

namespace mirvak::platform {
namespace {

using namespace std::chrono_literals;

// Waits for a process that the test adopted (as subreaper) to end; its wait status.
std::optional<int> wait_adopted(pid_t pid, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // While the process runs waitpid gives 0, and until it has been adopted it gives -1
        // because it is not yet a child; both mean try again.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

struct ProcessState {
    char state = 0;
    pid_t parent = 0;
    std::string name;
};

// Nothing when the process is gone, which may happen in the middle of the read.
std::optional<ProcessState> process_state(pid_t pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // The name, state and parent stand near the start of the line, so a cut-off tail does no harm.
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // The open can succeed and the read still fail, when the process is reaped in between.
    if (n <= 0) {
        return std::nullopt;
    }
    const std::string text(buffer, static_cast<std::size_t>(n));
    const auto open = text.find('(');
    // The name stands in brackets and may itself hold spaces or brackets, hence the last ')': "42
    // (a) b) S 7" gives the name "a) b", state S and parent 7.
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) {
        return std::nullopt;
    }
    ProcessState result;
    result.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    rest >> result.state >> result.parent;
    return result;
}

// A zombie keeps its /proc entry until it is reaped, so the entry alone does not prove that a
// process runs.
bool is_running(pid_t pid) {
    const auto state = process_state(pid);
    return state && state->state != 'Z' && state->state != 'X';
}

// The running job keepers that `parent` started.
std::vector<pid_t> keepers_of(pid_t parent) {
    std::vector<pid_t> keepers;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Entries such as "self" are not processes, and std::stoi would throw on them.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        const auto state = process_state(pid);
        if (state && state->parent == parent && state->name == "mirvak-job" && is_running(pid)) {
            keepers.push_back(pid);
        }
    }
    return keepers;
}

// The keepers of `parent` once only one is left: a keeper adopted from a program
// an earlier test killed may still be ending its members.
std::vector<pid_t> settled_keepers_of(pid_t parent) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    auto keepers = keepers_of(parent);
    // When the time runs out the surplus is returned as it is, and an empty list is returned at
    // once, so callers must check the count.
    while (keepers.size() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        keepers = keepers_of(parent);
    }
    return keepers;
}

// Kills the one keeper of `parent`; its successor, if one comes within a while.
std::optional<pid_t> kill_keeper_and_await_next(pid_t parent) {
    const auto keepers = settled_keepers_of(parent);
    if (keepers.size() != 1) {
        ADD_FAILURE() << keepers.size() << " keepers instead of one";
        return std::nullopt;
    }
    EXPECT_EQ(::kill(keepers.front(), SIGKILL), 0);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto now = keepers_of(parent);
        // The pid must differ, because the old keeper may still be listed just after the signal.
        if (now.size() == 1 && now.front() != keepers.front()) {
            return now.front();
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

TEST(Job, UnknownProcessCannotBeOpened) {
    // Linux pids stay below 4,194,304, so no process can have this one.
    auto result = assign_to_job(999'999'999);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "OpenProcess(999999999) failed");
}

TEST(Job, MembersRunWhileTheProgramRuns) {
    auto child = ChildProcess::spawn({"sleep", {"100"}, Stdio::Null, Stdio::Null, Stdio::Null});
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(assign_to_job(*child->pid()).ok());
    ASSERT_TRUE(assign_to_job(*child->pid()).ok());  // twice is harmless
    // Gives a member that was ended by mistake time to die before the check.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(child->try_wait().has_value());
    (void)child->kill();
    (void)child->wait();
}

TEST(Job, MembersEndWhenTheProgramEndsHoweverItEnds) {
    // Orphans come to this process, so that it can see how they ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    // SIGKILL cannot be caught, so in that round the host has no chance to end its member itself.
    for (int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        auto host = ChildProcess::spawn(
            {MIRVAK_VPN_TEST_HOST, {"job"}, Stdio::Null, Stdio::Pipe, Stdio::Inherit});
        ASSERT_TRUE(host.ok()) << host.error().display();
        testing::PipeLines lines(*host->take_stdout(runtime::tasks().get_executor()));
        const auto line = lines.next_starting_with("pid ");
        ASSERT_TRUE(line.has_value()) << "the host reported no member";
        const pid_t member = std::stoi(line->substr(4));

        ASSERT_EQ(::kill(static_cast<pid_t>(*host->pid()), signal), 0);
        // A death by signal is reported as 128 plus its number: 137 for SIGKILL, 143 for SIGTERM.
        EXPECT_EQ(*host->wait(), 128 + signal);
        const auto status = wait_adopted(member, 10s);
        ASSERT_TRUE(status.has_value()) << "the member outlived the program";
        // The member dies of SIGKILL whichever signal ended the host.
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    }
    // The host's keeper, adopted too, ends after its work.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

TEST(Job, AKilledKeeperIsReplacedAndStillTakesMembers) {
    auto first = ChildProcess::spawn({"sleep", {"100"}, Stdio::Null, Stdio::Null, Stdio::Null});
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(assign_to_job(*first->pid()).ok());
    // The helper does not wait for a first keeper to appear, so one must already run under its own
    // name when assign_to_job returns.
    const auto keepers = settled_keepers_of(::getpid());
    ASSERT_EQ(keepers.size(), 1u);

    // Assigning right after the kill races the watcher; either road must work.
    ASSERT_EQ(::kill(keepers.front(), SIGKILL), 0);
    auto second = ChildProcess::spawn({"sleep", {"100"}, Stdio::Null, Stdio::Null, Stdio::Null});
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(assign_to_job(*second->pid()).ok());
    // Kills the keeper that replaced the first one, so a replacement must be replaced in its turn.
    EXPECT_TRUE(kill_keeper_and_await_next(::getpid()).has_value()) << "no new keeper";
    EXPECT_TRUE(assign_to_job(*second->pid()).ok());

    // Neither member may die with its keepers: only the end of the program ends them.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(first->try_wait().has_value());
    EXPECT_FALSE(second->try_wait().has_value());
    for (auto* child : {&*first, &*second}) {
        (void)child->kill();
        (void)child->wait();
    }
}

TEST(Job, MembersEndWithTheProgramAfterTheirKeeperWasKilled) {
    // The setting lasts for the rest of the process, but it is made here too so that this test
    // also works when run alone.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    auto host = ChildProcess::spawn(
        {MIRVAK_VPN_TEST_HOST, {"job"}, Stdio::Null, Stdio::Pipe, Stdio::Inherit});
    ASSERT_TRUE(host.ok()) << host.error().display();
    const auto host_pid = static_cast<pid_t>(*host->pid());
    testing::PipeLines lines(*host->take_stdout(runtime::tasks().get_executor()));
    const auto line = lines.next_starting_with("pid ");
    ASSERT_TRUE(line.has_value()) << "the host reported no member";
    const pid_t member = std::stoi(line->substr(4));

    // Twice, so that the watcher is seen to follow the keeper it started.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (!kill_keeper_and_await_next(host_pid)) {
            break;  // the end of the program shows what that means
        }
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(is_running(member)) << "the member ended while the program runs";
    }

    ASSERT_EQ(::kill(host_pid, SIGKILL), 0);
    EXPECT_EQ(*host->wait(), 128 + SIGKILL);
    // Not an ASSERT, because a member that survived must still be killed below or its process
    // would outlive the test.
    const auto status = wait_adopted(member, 10s);
    EXPECT_TRUE(status.has_value()) << "the member outlived the program";
    if (status) {
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    } else {
        ::kill(member, SIGKILL);
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace
}  // namespace mirvak::platform
