/*
 * Starts copies of a sleeper program and checks that the process list finds them, that a path can
 * be read from a process id, and that termination reports success or the system's error code. The
 * copies run from a scratch folder.
 */
#include "platform/process_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/win_child.hpp"

namespace mirvak::platform {
namespace {

namespace fs = std::filesystem;
using testing::WinChild;

// Declare it before the children started from it: locals are destroyed in reverse order, so the
// folder goes last, and Windows refuses to delete the file of a running program.
struct TempFolder {
    fs::path path =
        fs::temp_directory_path() / ("mirvak-test-" + std::to_string(GetCurrentProcessId()));
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::vector<std::uint32_t> pids_named(const std::string& name) {
    std::vector<std::uint32_t> pids;
    for (const auto& entry : list_processes()) {
        if (entry.name == name) {
            pids.push_back(entry.pid);
        }
    }
    return pids;
}

TEST(WinProcessList, SnapshotFindsEveryCopyOfTheTestsChild) {
    TempFolder folder;
    // The process id in the name keeps copies from a parallel test run out of the exact comparison
    // below.
    const std::string name = "Mvk Probe " + std::to_string(GetCurrentProcessId()) + ".exe";
    const fs::path program = testing::copy_sleeper(folder.path, name);
    WinChild first(program, L"30000");
    WinChild second(program, L"30000");

    auto pids = pids_named(name);
    std::sort(pids.begin(), pids.end());
    std::vector<std::uint32_t> expected{first.pid(), second.pid()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pids, expected);

    // A process that has only just started has no module list until its loader has run.
    std::optional<std::string> path;
    // Tries up to 100 times, 20 ms apart, so about two seconds in total.
    for (int i = 0; i < 100 && !path; ++i) {
        path = process_executable_path(first.pid());
        if (!path) {
            Sleep(20);
        }
    }
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(fs::path(*path).filename().string(), name);
}

TEST(WinProcessList, TerminateEndsTheChildAndRefusesUnknownPids) {
    TempFolder folder;
    WinChild child(testing::copy_sleeper(folder.path, "victim.exe"), L"30000");
    ASSERT_TRUE(terminate_process(child.pid()).ok());
    EXPECT_TRUE(child.ended_within(5000));

    const auto unknown = terminate_process(0xfffffff0u);
    ASSERT_FALSE(unknown.ok());
    EXPECT_TRUE(unknown.error().os_code().has_value());

    // Ended by itself, its object still held by our handle: not ended a second time.
    WinChild ended(testing::copy_sleeper(folder.path, "ended.exe"), L"0");
    ASSERT_TRUE(ended.ended_within(5000));
    const auto again = terminate_process(ended.pid());
    ASSERT_FALSE(again.ok());
    // Windows answers with this code when the process behind a still valid handle has already
    // ended.
    EXPECT_EQ(again.error().os_code(), ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace mirvak::platform
