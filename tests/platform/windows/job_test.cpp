/*
 * Checks that a process placed in a job ends together with the process that holds the job, and
 * that a failed assignment names the call that failed. The first test starts a holder program,
 * reads from its piped output which process it put in the job and how that went, kills the holder
 * and then watches the member by its process id.
 */
#include "platform/job.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <sstream>

#include "platform/child_process.hpp"
#include "support/win_child.hpp"

namespace mirvak::platform {
namespace {

namespace asio = boost::asio;

// Reads the holder's report line: "<pid> <outcome>".
std::string first_line(asio::io_context& io, PipeReader& reader) {
    auto line = asio::co_spawn(
        io,
        [&reader]() -> asio::awaitable<std::string> {
            std::string text;
            char buffer[256];
            while (text.find('\n') == std::string::npos) {
                auto n = co_await reader.read_some(buffer);
                if (!n || *n == 0) {
                    break;
                }
                // Only the first *n characters are new; the buffer is not zero-terminated and may
                // still hold the tail of a longer read.
                text.append(buffer, *n);
            }
            co_return text;
        },
        asio::use_future);
    // The coroutine runs only inside this call, so getting the future's value before it would
    // block for good.
    io.run();
    return line.get();
}

bool ends_within(DWORD pid, DWORD milliseconds) {
    // Waiting on a process needs no right beyond SYNCHRONIZE.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) {
        return true;  // gone already
    }
    const bool ended = WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

TEST(WinJob, MemberEndsWhenTheHoldersProcessIsKilled) {
    const auto dir = testing::test_program_dir();
    auto holder = ChildProcess::spawn({dir / "mirvak_job_holder.exe",
                                       {(dir / "mirvak_sleeper.exe").string(), "30000"},
                                       Stdio::Null,
                                       Stdio::Pipe,
                                       Stdio::Null});
    ASSERT_TRUE(holder) << holder.error().display();
    asio::io_context io;
    auto out = holder->take_stdout(io.get_executor());
    std::istringstream report(first_line(io, *out));
    DWORD member = 0;
    std::string outcome;
    report >> member >> outcome;
    ASSERT_EQ(outcome, "assigned");
    ASSERT_NE(member, 0u);
    EXPECT_FALSE(ends_within(member, 200)) << "the member ended before its holder";

    // Not a normal exit: the system closes the holder's job handle all the same.
    ASSERT_TRUE(holder->kill().ok());
    ASSERT_TRUE(holder->wait().ok());
    EXPECT_TRUE(ends_within(member, 10000));
}

TEST(WinJob, ProcessThatCannotBeOpenedIsNamedInTheError) {
    // 0xfffffff0 is 4294967280 in decimal, the form the message uses.
    const auto outcome = assign_to_job(0xfffffff0u);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "OpenProcess(4294967280) failed");
}

}  // namespace
}  // namespace mirvak::platform
