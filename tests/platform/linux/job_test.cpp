#include "platform/job.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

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
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

TEST(Job, UnknownProcessCannotBeOpened) {
    auto result = assign_to_job(999'999'999);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "OpenProcess(999999999) failed");
}

TEST(Job, MembersRunWhileTheProgramRuns) {
    auto child = ChildProcess::spawn({"sleep", {"100"}, Stdio::Null, Stdio::Null, Stdio::Null});
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(assign_to_job(*child->pid()).ok());
    ASSERT_TRUE(assign_to_job(*child->pid()).ok());  // twice is harmless
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(child->try_wait().has_value());
    (void)child->kill();
    (void)child->wait();
}

TEST(Job, MembersEndWhenTheProgramEndsHoweverItEnds) {
    // Orphans come to this process, so that it can see how they ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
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
        EXPECT_EQ(*host->wait(), 128 + signal);
        const auto status = wait_adopted(member, 10s);
        ASSERT_TRUE(status.has_value()) << "the member outlived the program";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    }
    // The host's keeper, adopted too, ends after its work.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace
}  // namespace mirvak::platform
