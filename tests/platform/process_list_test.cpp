#include "platform/process_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/child.hpp"
#include "support/exit_hold.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::platform {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::ScratchDir;

// A copy of sleep under a name of our choosing, so that the snapshot can be searched for it.
fs::path copy_sleep(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    const fs::path target = folder / name;
    fs::copy_file("/bin/sleep", target, fs::copy_options::overwrite_existing);
    return target;
}

// Other test runs may be going on at the same time: names carry this run's pid.
std::string unique(const std::string& name) {
    return std::to_string(::getpid()) + "-" + name;
}

std::vector<std::uint32_t> pids_named(const std::string& name) {
    std::vector<std::uint32_t> pids;
    for (const auto& entry : list_processes()) {
        if (entry.name == name) {
            pids.push_back(entry.pid);
        }
    }
    return pids;
}

TEST(ProcessList, SnapshotListsEveryRunningCopyByFileName) {
    ScratchDir dir;
    const std::string name =
        unique("Mvk Probe \xc3\x9cnicode long-file-name.exe");  // longer than comm's 15
    const fs::path program = copy_sleep(dir.path(), name);
    Child first(program, {"30"});
    Child second(program, {"30"});

    auto pids = pids_named(name);
    std::sort(pids.begin(), pids.end());
    std::vector<std::uint32_t> expected{static_cast<std::uint32_t>(first.pid()),
                                        static_cast<std::uint32_t>(second.pid())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pids, expected);

    EXPECT_EQ(process_executable_path(static_cast<std::uint32_t>(first.pid())), program.string());
    const auto own = pids_named("mirvak_tests");
    EXPECT_NE(std::find(own.begin(), own.end(), static_cast<std::uint32_t>(::getpid())), own.end());
}

TEST(ProcessList, LongPathIsCutLikeTheWindowsQuery) {
    ScratchDir dir;
    fs::path folder = dir.path();
    while (folder.string().size() < 600) {
        folder /= std::string(100, 'd');
    }
    const std::string name = unique("sleeper.exe");
    const fs::path program = copy_sleep(folder, name);
    Child child(program, {"30"});

    const auto path = process_executable_path(static_cast<std::uint32_t>(child.pid()));
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, program.string().substr(0, 511));
    // The name comes from the full path all the same.
    EXPECT_EQ(pids_named(name), std::vector{static_cast<std::uint32_t>(child.pid())});
}

TEST(ProcessList, TerminateEndsTheProcessAndReportsUnknownPids) {
    ScratchDir dir;
    Child child(copy_sleep(dir.path(), "victim.exe"), {"30"});
    const auto pid = static_cast<std::uint32_t>(child.pid());

    ASSERT_TRUE(terminate_process(pid).ok());
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_FALSE(process_executable_path(pid).has_value());

    // 0 and pids that would be negative as pid_t name groups on Linux: never signal them.
    for (const std::uint32_t bad : {0u, 0xffffffffu, 0x80000000u}) {
        SCOPED_TRACE(bad);
        const auto result = terminate_process(bad);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().os_code(), ESRCH);
    }
}

TEST(ProcessList, TerminateReportsAProcessStillThereWhenTheWaitRunsOut) {
    ScratchDir dir;
    Child child(copy_sleep(dir.path(), "slow-to-end.exe"), {"30"});
    const auto pid = static_cast<std::uint32_t>(child.pid());
    testing::ExitHold hold(child.pid());

    const auto result = terminate_process(pid, std::chrono::milliseconds(300));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().os_code(), ETIMEDOUT);

    ASSERT_TRUE(hold.release());  // the kill reached it; only its end was held back
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(ProcessList, KernelThreadsAreNotPrograms) {
    for (const auto& entry : list_processes()) {
        EXPECT_FALSE(entry.name.starts_with("kworker/")) << entry.pid;
    }
}

}  // namespace
}  // namespace mirvak::platform
