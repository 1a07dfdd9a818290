#include "shell/win32/main_loop.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mirvak::shell::win32 {
namespace {

TEST(Win32MainLoop, RunsTheFirstTurnFirstThenPostedWorkInOrderOnTheMainThreadUntilQuit) {
    MainLoop& loop = MainLoop::instance();
    const DWORD main_thread = GetCurrentThreadId();
    std::vector<int> order;
    std::vector<DWORD> threads;
    // Posted before the loop runs: still after the first turn.
    loop.post([&] { order.push_back(1); });
    std::thread other([&] {
        for (int i = 2; i <= 200; ++i) {
            loop.post([&, i] {
                order.push_back(i);
                threads.push_back(GetCurrentThreadId());
            });
        }
        loop.post([&] { loop.quit(); });
    });
    bool posted_ran_inside_first_turn = false;
    loop.run([&] {
        order.push_back(0);
        // Posting never runs the work before returning, even on the main thread.
        loop.post([&] { order.push_back(-1); });
        posted_ran_inside_first_turn = order.back() == -1;
    });
    other.join();
    // The other thread's quit may have come before the first turn's post: run
    // what is left, so that no work of this test outlives its locals.
    loop.run([&] { loop.post([&] { loop.quit(); }); });
    EXPECT_FALSE(posted_ran_inside_first_turn);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], 0);
    // Everything from the other thread came in its order, all on the main thread.
    std::vector<int> from_other;
    for (int value : order) {
        if (value >= 2) {
            from_other.push_back(value);
        }
    }
    ASSERT_EQ(from_other.size(), 199u);
    for (std::size_t i = 0; i < from_other.size(); ++i) {
        EXPECT_EQ(from_other[i], int(i) + 2);
    }
    for (DWORD thread : threads) {
        EXPECT_EQ(thread, main_thread);
    }
    EXPECT_FALSE(loop.running());
}

TEST(Win32MainLoop, QuitInsideABatchLeavesTheRestForTheNextRun) {
    MainLoop& loop = MainLoop::instance();
    std::vector<int> order;
    loop.run([&] {
        loop.post([&] {
            order.push_back(1);
            loop.quit();
        });
        loop.post([&] { order.push_back(2); });
    });
    EXPECT_EQ(order, (std::vector<int>{1}));
    loop.run([&] { loop.post([&] { loop.quit(); }); });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Win32MainLoop, QuitWhenTheLoopDoesNotRunIsNothing) {
    MainLoop& loop = MainLoop::instance();
    loop.quit();
    bool ran = false;
    loop.run([&] {
        ran = true;
        loop.quit();
    });
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace mirvak::shell::win32
