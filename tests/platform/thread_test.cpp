#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace mirvak::platform {
namespace {

// Touches most of a 6 MiB stack: more than the default stack of a Windows thread,
// so a thread made without the chosen size fails here.
void use_stack(std::size_t& touched) {
    constexpr std::size_t kBytes = 6 * 1024 * 1024;
    volatile char block[kBytes];
    block[0] = 1;
    block[kBytes / 2] = 2;
    block[kBytes - 1] = 3;
    touched = block[0] + block[kBytes / 2] + block[kBytes - 1] == 6 ? kBytes : 0;
}

TEST(PlatformThread, RunsTheWorkOnAThreadWithTheChosenStackAndWaitsForIt) {
    std::size_t touched = 0;
    std::thread::id worker;
    const bool started = run_on_thread_and_wait(8 * 1024 * 1024, [&] {
        worker = std::this_thread::get_id();
        use_stack(touched);
    });
    ASSERT_TRUE(started);
    // Waited for: the work's writes are all visible here.
    EXPECT_EQ(touched, 6u * 1024 * 1024);
    EXPECT_NE(worker, std::thread::id());
    EXPECT_NE(worker, std::this_thread::get_id());
}

}  // namespace
}  // namespace mirvak::platform
