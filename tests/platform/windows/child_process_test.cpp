#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.hpp"
#include "platform/job.hpp"
#include "platform/network_adapters.hpp"

namespace mirvak::platform {
namespace {

namespace asio = boost::asio;

std::string read_all(PipeReader& reader) {
    auto task = [&]() -> asio::awaitable<std::string> {
        std::string text;
        char buffer[64];
        for (;;) {
            auto n = co_await reader.read_some(buffer);
            if (!n.ok() || *n == 0) {
                co_return text;
            }
            text.append(buffer, *n);
        }
    };
    return asio::co_spawn(runtime::tasks(), task(), asio::use_future).get();
}

TEST(WindowsRunToEnd, CapturesOutputAndExitCode) {
    auto result = run_to_end("cmd", {"/C", "echo hello& exit 3"}, Output::Capture);
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_EQ(result->exit_code, 3);
    EXPECT_EQ(result->output, "hello\r\n");

    auto missing = run_to_end("mirvak-no-such-tool", {}, Output::Capture);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().os_code(), 2);  // ERROR_FILE_NOT_FOUND
}

TEST(WindowsChildProcess, BothOutputPipesReadAsynchronously) {
    auto child = ChildProcess::spawn(
        {"cmd", {"/C", "echo out& echo err 1>&2"}, Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    ASSERT_TRUE(child.ok()) << child.error().display();
    auto out = child->take_stdout(runtime::tasks().get_executor());
    auto err = child->take_stderr(runtime::tasks().get_executor());
    ASSERT_TRUE(out && err);
    EXPECT_EQ(read_all(*out), "out\r\n");
    EXPECT_EQ(read_all(*err), "err \r\n");
    EXPECT_EQ(*child->wait(), 0);
}

TEST(WindowsChildProcess, KillEndsAWaitingChildInTheJob) {
    // An interactive cmd waits on its input, which stays open. Nothing it starts: a
    // process that it started in turn would outlive the kill.
    auto child = ChildProcess::spawn({"cmd", {"/Q", "/K"}, Stdio::Pipe, Stdio::Null, Stdio::Null});
    ASSERT_TRUE(child.ok()) << child.error().display();
    EXPECT_TRUE(assign_to_job(*child->pid()).ok());
    EXPECT_FALSE(child->try_wait().has_value());
    ASSERT_TRUE(child->kill().ok());
    EXPECT_EQ(*child->wait(), 1);
    EXPECT_EQ(assign_to_job(999'999'999).error(), "OpenProcess(999999999) failed");
}

TEST(WindowsNetworkAdapters, QueryAnswers) {
    EXPECT_TRUE(list_network_adapters().has_value());
}

}  // namespace
}  // namespace mirvak::platform
