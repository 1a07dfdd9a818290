/*
 * Runs real child processes on Windows and checks how they are started, fed, read, waited for and
 * killed. The first tests use cmd; the later ones use helper programs from the test folder, whose
 * output and exit codes are set by their arguments. Pipe ends are taken out of the child object
 * and read through an asio executor, either one after the other for short outputs or side by side
 * for long ones. Exit codes are then collected with wait.
 */
#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.hpp"
#include "platform/job.hpp"
#include "platform/network_adapters.hpp"
#include "platform/process_list.hpp"
#include "support/pipe_lines.hpp"
#include "support/win_child.hpp"

namespace mirvak::platform {
namespace {

namespace asio = boost::asio;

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
    // Reading one pipe to its end before the other works only because both outputs are a few
    // bytes. A child blocked on a full error pipe would never close its standard output; read_both
    // is there for that case.
    EXPECT_EQ(testing::read_to_end(*out), "out\r\n");
    // The space before the redirection belongs to what echo prints, so it comes back ahead of the
    // line end.
    EXPECT_EQ(testing::read_to_end(*err), "err \r\n");
    EXPECT_EQ(*child->wait(), 0);
}

TEST(WindowsChildProcess, KillEndsAWaitingChildInTheJob) {
    // An interactive cmd waits on its input, which stays open. Nothing it starts: a
    // process that it started in turn would outlive the kill.
    auto child = ChildProcess::spawn({"cmd", {"/Q", "/K"}, Stdio::Pipe, Stdio::Null, Stdio::Null});
    ASSERT_TRUE(child.ok()) << child.error().display();
    EXPECT_TRUE(assign_to_job(*child->pid()).ok());
    // No value means still running, which shows that the child really is waiting and that the kill
    // below is what ends it.
    EXPECT_FALSE(child->try_wait().has_value());
    ASSERT_TRUE(child->kill().ok());
    // A killed child reports exit code 1, so this code alone does not tell a kill from a program
    // that returned 1 itself.
    EXPECT_EQ(*child->wait(), 1);
    EXPECT_EQ(assign_to_job(999'999'999).error(), "OpenProcess(999999999) failed");
}

TEST(WindowsNetworkAdapters, QueryAnswers) {
    EXPECT_TRUE(list_network_adapters().has_value());
}

// ---- Contract cases with a child that speaks through its streams ----

namespace fs = std::filesystem;

// Its first argument picks what it does: echo its input, flood both outputs, or print its
// arguments.
fs::path stdio_child() {
    return testing::test_program_dir() / "mirvak_stdio_child.exe";
}

// Takes the reader by value so that the coroutine owns it for as long as it is suspended. A failed
// read ends the loop just as the end of the stream does, so an error shows up only as text that is
// shorter than expected.
asio::awaitable<std::string> drain(PipeReader reader) {
    std::string text;
    char buffer[1000];
    for (;;) {
        auto n = co_await reader.read_some(buffer);
        if (!n || *n == 0) {
            co_return text;
        }
        text.append(buffer, *n);
    }
}

// Both output pipes read to their ends side by side on one thread.
std::pair<std::string, std::string> read_both(ChildProcess& child) {
    // Needs a child spawned with both outputs piped and not yet taken, as the results are
    // dereferenced unchecked. Both reads are queued first; run then returns once both coroutines
    // have finished, so the get calls do not block. Calling get before run would wait forever,
    // because no other thread drives this context.
    asio::io_context io;
    auto out = asio::co_spawn(io, drain(*child.take_stdout(io.get_executor())), asio::use_future);
    auto err = asio::co_spawn(io, drain(*child.take_stderr(io.get_executor())), asio::use_future);
    io.run();
    return {out.get(), err.get()};
}

TEST(WinChildProcess, ThreePipesCarryInputOutputAndErrors) {
    auto child =
        ChildProcess::spawn({stdio_child(), {"echo", "7"}, Stdio::Pipe, Stdio::Pipe, Stdio::Pipe});
    ASSERT_TRUE(child) << child.error().display();
    ASSERT_TRUE(child->pid().has_value());
    auto input = child->take_stdin();
    ASSERT_TRUE(input.has_value());
    // The first call handed the pipe's only write end over, so there is nothing left to take.
    EXPECT_FALSE(child->take_stdin().has_value());
    const std::string config(100000, 'c');
    // All input is written before anyone reads the outputs. This relies on the child reading its
    // input to the end before it echoes; otherwise both sides could wait on full pipes.
    ASSERT_TRUE(input->write_all(config).ok());
    // Closing gives the child its end of input. Without it the child would keep reading and the
    // outputs would never end.
    input->close();
    const auto [out, err] = read_both(*child);
    EXPECT_EQ(out, config);
    EXPECT_EQ(err, "read 100000\n");
    EXPECT_EQ(child->wait().value(), 7);
    // Waiting again must give the same code, not an error, although the process has already been
    // waited for.
    EXPECT_EQ(child->wait().value(), 7);
}

TEST(WinChildProcess, BothOutputsFullAtOnceDoNotHoldTheChildUp) {
    // More than a pipe holds, written to standard error first.
    auto child = ChildProcess::spawn(
        {stdio_child(), {"flood", "300000"}, Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    ASSERT_TRUE(child);
    const auto [out, err] = read_both(*child);
    EXPECT_EQ(out.size(), 300000u);
    EXPECT_EQ(err.size(), 300000u);
    EXPECT_EQ(child->wait().value(), 0);
}

TEST(WinChildProcess, ArgumentsArriveAsGiven) {
    // The first entry picks the child's mode and is not printed back, so the loop below starts at
    // 1. The folder with a space needs quotes, and its last backslash must not escape the closing
    // one. The backslashes before a quote inside an argument must keep their number too.
    const std::vector<std::string> args{"args",
                                        "plain",
                                        "two words",
                                        "",
                                        "say \"hi\"",
                                        "C:\\Program Files\\",
                                        "back\\\\slash\\\"quote",
                                        "\xD0\x9C\xD0\xB8\xD1\x80 \xE2\x86\x92"};
    auto run = run_to_end(stdio_child(), args, Output::Capture);
    ASSERT_TRUE(run) << run.error().display();
    std::string expected;
    for (std::size_t i = 1; i < args.size(); ++i) {
        expected += args[i] + "\n";
    }
    EXPECT_EQ(run->output, expected);
    EXPECT_EQ(run->exit_code, 0);
}

TEST(WinChildProcess, KillEndsTheChildAndAnEndedChildCannotBeKilled) {
    auto child = ChildProcess::spawn({testing::test_program_dir() / "mirvak_sleeper.exe",
                                      {"30000"},
                                      Stdio::Null,
                                      Stdio::Null,
                                      Stdio::Null});
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->try_wait().has_value());
    ASSERT_TRUE(child->kill().ok());
    EXPECT_EQ(child->wait().value(), 1);
    // Once the end has been seen, try_wait goes on giving the code, while a further kill is an
    // error.
    EXPECT_EQ(child->try_wait(), 1);
    EXPECT_FALSE(child->kill().ok());
}

TEST(WinChildProcess, MissingProgramIsAnErrorWithTheSystemsCode) {
    // One program is a bare name to be searched for, the other a full path in a folder that
    // exists. Both must give the same code, from spawn and from run_to_end alike.
    for (const fs::path& program :
         {fs::path("mirvak-no-such-program-here"), testing::test_program_dir() / "missing.exe"}) {
        SCOPED_TRACE(program.string());
        auto child = ChildProcess::spawn({program, {}, Stdio::Pipe, Stdio::Pipe, Stdio::Pipe});
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error().os_code(), ERROR_FILE_NOT_FOUND);
        auto run = run_to_end(program, {}, Output::Capture);
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().os_code(), ERROR_FILE_NOT_FOUND);
    }
}

TEST(WinChildProcess, RunToEndFindsSystemProgramsAndDiscardsOnRequest) {
    auto captured = run_to_end("cmd", {"/C", "echo", "hello"}, Output::Capture);
    ASSERT_TRUE(captured) << captured.error().display();
    EXPECT_EQ(captured->output, "hello\r\n");
    EXPECT_EQ(captured->exit_code, 0);
    // The \"&\" must reach cmd as its command separator: only then does exit run and the code
    // become 3. Discarding drops the text but still reports the code.
    auto discarded = run_to_end("cmd", {"/C", "echo", "hello", "&", "exit", "3"}, Output::Discard);
    ASSERT_TRUE(discarded);
    EXPECT_EQ(discarded->output, "");
    EXPECT_EQ(discarded->exit_code, 3);
}

TEST(WinChildProcess, DetachedProgramOutlivesItsStart) {
    // The process id in the folder and file names keeps runs that overlap apart, and lets the
    // program be found by name alone, as spawn_detached is asked here only whether it succeeded.
    const auto folder =
        fs::temp_directory_path() / ("mirvak-detached-" + std::to_string(GetCurrentProcessId()));
    const std::string name = "Mvk Detached " + std::to_string(GetCurrentProcessId()) + ".exe";
    const auto program = testing::copy_sleeper(folder, name);
    ASSERT_TRUE(spawn_detached(program, {"30000"}).ok());
    std::vector<std::uint32_t> found;
    // The new process may take a moment to be listed. Up to 100 looks with 20 ms between them
    // allow about two seconds.
    for (int i = 0; i < 100 && found.empty(); ++i) {
        for (const auto& entry : list_processes()) {
            if (entry.name == name) {
                found.push_back(entry.pid);
            }
        }
        if (found.empty()) {
            Sleep(20);
        }
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(terminate_process(found[0]).ok());
    // Windows may still hold the program's file just after the process ends, so a failed removal
    // does not fail the test.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    EXPECT_FALSE(spawn_detached(folder / "missing.exe", {}).ok());
}

}  // namespace
}  // namespace mirvak::platform
