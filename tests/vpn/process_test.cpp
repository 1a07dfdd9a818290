#include "vpn/process.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <sstream>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "support/scratch_dir.hpp"
#ifndef _WIN32
#include "support/vpn_fixture.hpp"
#endif

#ifndef _WIN32
namespace mirvak::vpn {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::wait_until;

// The engine module's own warnings carry this target, while lines printed by the engine carry
// "singbox", so tests can check the two apart.
constexpr std::string_view kTarget = "mirvak_vpn_lib::vpn::process";

template <class T>
T run(asio::awaitable<T> task) {
    return testing::run_task(std::move(task));
}

std::vector<std::string> messages(const log::Capture& capture, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& record : capture.records(target)) {
        out.push_back(record.message);
    }
    return out;
}

// Matches any part of a message, because engine lines begin with a process id that differs from
// run to run.
bool has_line(const log::Capture& capture, std::string_view target, std::string_view part) {
    for (const auto& message : messages(capture, target)) {
        if (message.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class EngineProcessTest : public ::testing::Test {
protected:
    // Must stay the first member: appdata_ is built from its path, and members are destroyed in
    // reverse, so the folder outlives the variables that point to it.
    ScratchDir home_;
    ScopedEnv appdata_{"APPDATA", home_.path().string()};
    ScopedEnv no_tun_{"MIRVAK_BOX_NO_TUN", "1"};
    fs::path log_path() const { return home_ / "mirvak-vpn/logs/singbox.log"; }
};

TEST_F(EngineProcessTest, LinesOfBothStreamsReachBothLogsBeforeStopReturns) {
    // The flood lines are numbered from 0, so with 500 the last one is "flood err 499".
    ScopedEnv flood("MIRVAK_BOX_FLOOD", "500");
    // Created before the engine starts; a line missed here would upset the comparison of counts
    // with the file.
    log::Capture capture;
    auto engine = run(spawn_engine(testing::engine_under_test(), testing::sample_config()));
    ASSERT_TRUE(engine.ok()) << engine.error().display();
    // Copied now because the engine is moved into stop_engine below.
    const auto pid = engine->pid;
    // This waits for the error stream only. Lines of the other stream may still be in the pipe, so
    // the checks below rest on stop_engine finishing both streams before it returns.
    ASSERT_TRUE(wait_until([&] { return has_line(capture, "singbox", "flood err 499"); }));
    run(stop_engine(std::move(engine).value()));

    const std::string prefix_out = fmt::format("[{}/out] ", pid);
    const std::string prefix_err = fmt::format("[{}/err] ", pid);
    const auto lines = messages(capture, "singbox");
    EXPECT_TRUE(has_line(capture, "singbox", prefix_out + "+")) << "stamped engine line";
    EXPECT_TRUE(has_line(capture, "singbox", "sing-box started"));

    // The file holds every line of the program log, each with one line feed.
    const std::string file = read_file(log_path());
    std::size_t in_file = 0;
    for (std::size_t at = 0; (at = file.find('\n', at)) != std::string::npos; ++at) {
        ++in_file;
    }
    // Equal counts rule out lines lost from or doubled in the file, which the search below would
    // not notice for repeated text.
    EXPECT_EQ(in_file, lines.size());
    for (const auto& line : lines) {
        // The line feed is part of the search, so "flood err 1" cannot be satisfied by "flood err
        // 10".
        EXPECT_NE(file.find(line + "\n"), std::string::npos) << line;
    }
    // One stream keeps its order.
    EXPECT_LT(file.find(prefix_err + "+"), file.find("flood err 0\n"));
    EXPECT_LT(file.find("flood out 10\n"), file.find("flood out 11\n"));
    // An unavailable log file or a failed read would have left a warning here.
    EXPECT_TRUE(capture.records(kTarget).empty());
}

TEST_F(EngineProcessTest, EngineThatCannotStart) {
    auto engine = run(spawn_engine(home_ / "missing/mirvak-box.exe", testing::sample_config()));
    ASSERT_FALSE(engine.ok());
    EXPECT_EQ(engine.error(),
              AppError::vpn("failed to spawn sing-box: No such file or directory (os error 2)"));
}

// With a plain file at mirvak-vpn, the logs folder below it cannot be made and the system answers
// with errno 20. The loss of the file costs one warning for the whole run, and the program log
// still gets the engine's lines.
TEST_F(EngineProcessTest, UncreatableLogFolderLeavesTheEngineRunning) {
    // The install folder's place is taken by a file.
    std::ofstream(home_ / "mirvak-vpn") << "not a folder";
    log::Capture capture;
    auto engine = run(spawn_engine(testing::engine_under_test(), testing::sample_config()));
    ASSERT_TRUE(engine.ok()) << engine.error().display();
    ASSERT_TRUE(wait_until([&] { return has_line(capture, "singbox", "sing-box started"); }));
    run(stop_engine(std::move(engine).value()));
    EXPECT_EQ(
        messages(capture, kTarget),
        std::vector<std::string>{"singbox: log file unavailable: Not a directory (os error 20)"});
}

TEST_F(EngineProcessTest, UnsetInstallFolderLeavesTheEngineRunning) {
    // Hides the fixture's value for this test. The lookup of the folder fails before any file is
    // touched, so the warning carries no errno.
    ScopedEnv unset("APPDATA", std::nullopt);
    log::Capture capture;
    auto engine = run(spawn_engine(testing::engine_under_test(), testing::sample_config()));
    ASSERT_TRUE(engine.ok());
    ASSERT_TRUE(wait_until([&] { return has_line(capture, "singbox", "sing-box started"); }));
    run(stop_engine(std::move(engine).value()));
    EXPECT_EQ(
        messages(capture, kTarget),
        std::vector<std::string>{"singbox: log file unavailable: Platform: APPDATA is not set"});
}

TEST_F(EngineProcessTest, StopOfAnEngineThatEndedByItself) {
    log::Capture capture;
    // The stand-in refuses this document and exits.
    auto engine = run(spawn_engine(testing::engine_under_test(), "{}"));
    ASSERT_TRUE(engine.ok());
    // The exit is seen here first, so stop_engine gets a child that is already gone. It must still
    // succeed and deliver the last line printed.
    ASSERT_TRUE(wait_until([&] { return engine->child.try_wait().has_value(); }));
    run(stop_engine(std::move(engine).value()));
    EXPECT_TRUE(has_line(capture, "singbox", "FATAL decode config: missing log"));
}

// Pumps over real pipes: what a child prints, what the logs get.
TEST(EnginePump, TrimsLinesAndStopsAtBadBytes) {
    struct Case {
        const char* name;
        std::string printed;
        std::vector<std::string> logged;
        std::vector<std::string> warnings;
    };
    // Carriage returns before a line feed are dropped, and lines left empty are not logged. The
    // end of the stream closes a last line without a feed. The byte ff cannot occur in UTF-8, so
    // the pump gives up there: "ok" is kept, and "never" is lost although it is valid.
    const Case cases[] = {
        {"crlf", "abc\r\n", {"[1234/err] abc"}, {}},
        {"only line ends", "\r\n\n\r\r\n", {}, {}},
        {"two carriage returns", "x\r\r\ny", {"[1234/err] x", "[1234/err] y"}, {}},
        {"last line without feed", "one\ntwo", {"[1234/err] one", "[1234/err] two"}, {}},
        {"utf-8 kept", "привет\n", {"[1234/err] привет"}, {}},
        {"bad bytes end the pump",
         "ok\n\xff\xfe\nnever\n",
         {"[1234/err] ok"},
         {"singbox: read err failed: stream did not contain valid UTF-8"}},
    };
    ScratchDir dir;
    ScopedEnv appdata("APPDATA", dir.path().string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before cat opens it.
        std::ofstream(dir / "bytes", std::ios::binary) << c.printed;
        auto child = platform::ChildProcess::spawn({"cat",
                                                    {(dir / "bytes").string()},
                                                    platform::Stdio::Null,
                                                    platform::Stdio::Pipe,
                                                    platform::Stdio::Null});
        ASSERT_TRUE(child.ok());
        auto log_file = run(open_engine_log());
        ASSERT_TRUE(log_file.ok());
        // All cases share one folder, but each needs an empty log. The file is opened again
        // because the first handle would go on writing to the removed file, where the check below
        // could not see it.
        fs::remove(dir / "mirvak-vpn/logs/singbox.log");
        log_file = run(open_engine_log());
        log::Capture capture;
        // Returns once the pump has ended, so the logs can be compared without waiting. The id and
        // stream name are only labels for the prefix; the data comes from the child's standard
        // output.
        run(pump_engine_output(*child->take_stdout(runtime::tasks().get_executor()), 1234, "err",
                               *log_file));
        (void)child->wait();
        EXPECT_EQ(messages(capture, "singbox"), c.logged);
        EXPECT_EQ(messages(capture, kTarget), c.warnings);
        // Each logged line ends in one line feed here, even if the child printed none: "one\ntwo"
        // gives "two\n".
        std::string expected_file;
        for (const auto& line : c.logged) {
            expected_file += line + "\n";
        }
        log_file->reset();  // closes the file
        EXPECT_EQ(read_file(dir / "mirvak-vpn/logs/singbox.log"), expected_file);
    }
}

class EngineLogRotation : public ::testing::Test {
protected:
    ScratchDir home_;
    ScopedEnv appdata_{"APPDATA", home_.path().string()};
    fs::path path_ = home_ / "mirvak-vpn/logs/singbox.log";
    fs::path rotated_ = home_ / "mirvak-vpn/logs/singbox.log.1";

    // A log whose size after appending `line` for pid 7 on "out" is `after`.
    platform::File prepared(std::uint64_t after, std::string_view line, char fill) {
        fs::create_directories(path_.parent_path());
        // For "line" the entry is 8 bytes of prefix, 4 of text and a line feed, 13 in all, so the
        // filler is 13 bytes short of the wanted size. A value of after below the entry's length
        // would wrap around.
        const auto entry = fmt::format("[7/out] {}\n", line).size();
        std::ofstream(path_, std::ios::binary | std::ios::trunc)
            << std::string(after - entry, fill);
        return platform::open_append(path_).value();
    }
    // The stream name and id must match those counted in prepared, or the sizes no longer land on
    // the limit.
    Result<void, IoError> append(platform::File& file, std::string_view line) {
        return run(append_engine_log(file, "out", line, 7));
    }
};

TEST_F(EngineLogRotation, ExactlyTheLimitStays) {
    auto file = prepared(kEngineLogLimit, "line", 'a');
    ASSERT_TRUE(append(file, "line").ok());
    // Rotation starts only above the limit, not at it.
    EXPECT_EQ(fs::file_size(path_), kEngineLogLimit);
    EXPECT_FALSE(fs::exists(rotated_));
}

TEST_F(EngineLogRotation, OneByteMoreMovesTheFileAside) {
    auto file = prepared(kEngineLogLimit + 1, "line", 'a');
    ASSERT_TRUE(append(file, "line").ok());
    // The entry is written first and the size checked afterwards, so the line that crosses the
    // limit goes into the older file and the new one starts empty.
    EXPECT_EQ(fs::file_size(rotated_), kEngineLogLimit + 1);
    EXPECT_TRUE(read_file(rotated_).ends_with("a[7/out] line\n"));
    ASSERT_TRUE(fs::exists(path_));
    EXPECT_EQ(fs::file_size(path_), 0u);
    // The same variable now writes to the new file, so the append must have replaced the handle it
    // was given.
    ASSERT_TRUE(append(file, "next").ok());
    EXPECT_EQ(read_file(path_), "[7/out] next\n");
}

TEST_F(EngineLogRotation, TwoRotationsKeepOneOlderCopy) {
    auto file = prepared(kEngineLogLimit + 1, "first", 'a');
    ASSERT_TRUE(append(file, "first").ok());
    // The new file grows past the limit too.
    { std::ofstream(path_, std::ios::binary | std::ios::app) << std::string(kEngineLogLimit, 'b'); }
    // The file holds the limit in filler, and this entry adds 15 bytes, which forces a second
    // rotation.
    ASSERT_TRUE(append(file, "second").ok());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"singbox.log", "singbox.log.1"}));
    const std::string older = read_file(rotated_);
    // The copy filled with 'a' has been replaced by the newer one, not moved on to another name.
    EXPECT_EQ(older.front(), 'b');
    EXPECT_TRUE(older.ends_with("b[7/out] second\n"));
    EXPECT_EQ(fs::file_size(path_), 0u);
}

TEST_F(EngineLogRotation, UnknownInstallFolderDuringRotation) {
    auto file = prepared(kEngineLogLimit + 1, "line", 'a');
    // Unset only after the file is open: writing needs just the handle, but rotation looks the
    // folder up again.
    ScopedEnv unset("APPDATA", std::nullopt);
    log::Capture capture;
    auto appended = append(file, "line");
    ASSERT_FALSE(appended.ok());
    EXPECT_EQ(appended.error().display(), "Platform: APPDATA is not set");
    EXPECT_EQ(messages(capture, kTarget),
              std::vector<std::string>{"singbox: rotate failed: Platform: APPDATA is not set"});
    // The current file stays in use (and each append tries the rotation again).
    EXPECT_FALSE(append(file, "more").ok());
    // Both lines are there although both appends returned an error, because only the rotation
    // failed.
    EXPECT_TRUE(read_file(path_).ends_with("[7/out] line\n[7/out] more\n"));
}

}  // namespace
}  // namespace mirvak::vpn
#else
namespace mirvak::vpn {
namespace {

TEST(EngineProcessTest, LinuxEngineStandIn) {
    // Reports the test as skipped, so the Windows run still shows that these checks exist.
    GTEST_SKIP()
        << "these run the Linux build of the engine stand-in and cat, and expect the Linux "
           "errno texts";
}

}  // namespace
}  // namespace mirvak::vpn
#endif
