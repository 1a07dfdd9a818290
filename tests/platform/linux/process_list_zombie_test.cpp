/*
 * Forks a child that exits at once, waits until /proc shows it as a zombie and checks that
 * list_processes leaves it out.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/process_list.hpp"

namespace mirvak::platform {
namespace {

char state_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // The state letter stands two places after the last ')', as the Z in "7 (x) Z 1"; a file that
    // cannot be read gives '?'.
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST(ProcessListLinux, EndedButUnreapedChildrenAreNotListed) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(0);
    }
    // Waits at most 500 times 10 ms, about five seconds.
    for (int i = 0; i < 500 && state_of(child) != 'Z'; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(state_of(child), 'Z');

    const auto processes = list_processes();
    const bool listed = std::any_of(processes.begin(), processes.end(), [&](const auto& entry) {
        return entry.pid == static_cast<std::uint32_t>(child);
    });
    EXPECT_FALSE(listed);

    // Reaping must come after the listing, because it removes the zombie the test is about.
    int status = 0;
    ::waitpid(child, &status, 0);
}

}  // namespace
}  // namespace mirvak::platform
