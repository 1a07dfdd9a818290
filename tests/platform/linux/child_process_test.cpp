/*
 * Runs real programs to check the three ways of starting one: to its end with its output
 * collected, as a child with pipes, and detached. The child tests follow one handle through spawn,
 * taking its pipe ends, and wait or kill. Effects that happen in the background, such as reaping a
 * dropped child, are polled for with a deadline of ten seconds.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/runtime.hpp"
#include "support/pipe_lines.hpp"

namespace mirvak::platform {
namespace {

using namespace std::chrono_literals;

// A zombie keeps its entry in /proc, so false means that the process has ended and has also been
// reaped.
bool process_exists(std::uint32_t pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

TEST(RunToEnd, CapturesOutputAndExitCode) {
    struct Case {
        std::string script;
        Output output;
        int code;
        std::string out;
    };
    // Standard error stays out of the output, and discarded output still leaves an exit code. A
    // death by signal is reported the way a shell does it: SIGKILL is 9, so the code is 128 + 9 =
    // 137.
    const Case cases[] = {
        {"printf 'hello\\nworld'; echo noise >&2; exit 3", Output::Capture, 3, "hello\nworld"},
        {"printf hidden", Output::Discard, 0, ""},
        {"kill -9 $$", Output::Capture, 128 + SIGKILL, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto result = run_to_end("sh", {"-c", c.script}, c.output);
        ASSERT_TRUE(result.ok()) << result.error().display();
        EXPECT_EQ(result->exit_code, c.code);
        EXPECT_EQ(result->output, c.out);
    }
}

TEST(RunToEnd, MissingProgramIsAnError) {
    // One bare name to be looked up and one full path; both must give the system's own error, not
    // an exit code.
    for (const char* program : {"mirvak-no-such-tool", "/nonexistent/dir/tool"}) {
        auto result = run_to_end(program, {}, Output::Capture);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().os_code(), ENOENT) << result.error().display();
    }
}

TEST(ChildProcess, PipesCarryDataBothWays) {
    auto child = ChildProcess::spawn({"cat", {}, Stdio::Pipe, Stdio::Pipe, Stdio::Null});
    ASSERT_TRUE(child.ok()) << child.error().display();
    ASSERT_TRUE(child->pid().has_value());
    auto in = child->take_stdin();
    ASSERT_TRUE(in.has_value());
    // Each pipe end is handed out once, and a stream that was not opened as a pipe has none to
    // take.
    EXPECT_FALSE(child->take_stdin().has_value());
    EXPECT_FALSE(child->take_stderr(runtime::tasks().get_executor()).has_value());
    auto out = child->take_stdout(runtime::tasks().get_executor());
    ASSERT_TRUE(out.has_value());

    const std::string big(200'000, 'x');  // more than a pipe holds
    // Writing needs its own thread: cat stops reading once its output pipe is full, so writing
    // everything before reading would block both sides. The close gives cat its end of input;
    // without it the read below would not finish.
    std::thread writer([&] {
        ASSERT_TRUE(in->write_all(big).ok());
        in->close();
    });
    EXPECT_EQ(testing::read_to_end(*out), big);
    writer.join();
    EXPECT_EQ(*child->wait(), 0);
    // The system hands out an exit status once, so a second wait must answer from a remembered
    // one.
    EXPECT_EQ(*child->wait(), 0);
}

TEST(ChildProcess, WriteToAClosedInputFailsWithoutKillingUs) {
    auto child = ChildProcess::spawn({"true", {}, Stdio::Pipe, Stdio::Null, Stdio::Null});
    ASSERT_TRUE(child.ok());
    auto in = child->take_stdin();
    // Waiting first makes sure the reading end is gone; otherwise the bytes could land in the
    // pipe's buffer and the write would succeed.
    ASSERT_EQ(*child->wait(), 0);
    auto written = in->write_all("config");
    ASSERT_FALSE(written.ok());
    // Getting this error at all shows that SIGPIPE, which ends a process by default, did not end
    // the test.
    EXPECT_EQ(written.error().os_code(), EPIPE);
}

TEST(ChildProcess, KillEndsTheProcessOnce) {
    auto child = ChildProcess::spawn({"sleep", {"100"}, Stdio::Null, Stdio::Null, Stdio::Null});
    ASSERT_TRUE(child.ok());
    EXPECT_FALSE(child->try_wait().has_value());
    ASSERT_TRUE(child->kill().ok());
    EXPECT_EQ(*child->wait(), 128 + SIGKILL);
    // Reaped: the id is no longer ours to signal.
    EXPECT_FALSE(child->kill().ok());
}

TEST(ChildProcess, ChildSeesOnlyItsStandardStreams) {
    // A descriptor of ours that is not close-on-exec must not leak into the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are the standard streams, so a lower one would prove nothing about leaks.
    ASSERT_GE(leaked, 3);
    auto result = run_to_end("sh", {"-c", "ls /proc/$$/fd"}, Output::Capture);
    ::close(leaked);
    ASSERT_TRUE(result.ok());
    std::istringstream lines(result->output);
    std::vector<std::string> fds;
    for (std::string line; std::getline(lines, line);) {
        fds.push_back(line);
    }
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << result->output;
}

TEST(ChildProcess, DroppedChildIsReapedAfterItEnds) {
    std::uint32_t pid = 0;
    {
        auto child = ChildProcess::spawn({"true", {}, Stdio::Null, Stdio::Null, Stdio::Null});
        ASSERT_TRUE(child.ok());
        // Kept because the handle is destroyed at the end of this block, without a wait.
        pid = *child->pid();
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (process_exists(pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(process_exists(pid)) << "a zombie was left behind";
}

TEST(SpawnDetached, RunsInASessionOfItsOwn) {
    const auto file =
        std::filesystem::temp_directory_path() / ("mirvak-detached-" + std::to_string(::getpid()));
    std::filesystem::remove(file);
    // The rename makes the file appear complete under its final name, so the polling loop cannot
    // read a half-written one.
    const std::string script = "cat /proc/$$/stat > " + file.string() + ".tmp && mv " +
                               file.string() + ".tmp " + file.string();
    ASSERT_TRUE(spawn_detached("sh", {"-c", script}).ok());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    std::ifstream in(file);
    // The leading fields of /proc/PID/stat, split at spaces, as in "4242 (sh) S 1 4242 4242". A
    // session id equal to the process id marks the leader of a session of its own.
    std::string pid, name, state, ppid, pgrp, session;
    in >> pid >> name >> state >> ppid >> pgrp >> session;
    EXPECT_FALSE(pid.empty());
    EXPECT_EQ(session, pid);
    std::filesystem::remove(file);

    // A detached start must still report that the program could not be run.
    EXPECT_FALSE(spawn_detached("mirvak-no-such-tool", {}).ok());
}

}  // namespace
}  // namespace mirvak::platform
