// The Windows guard: a named mutex and a pipe, exercised by a second acquire in this
// process (the mutex is taken whoever holds it) while the loop of the first runs.

#include "shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "shell/win32/main_loop.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::shell {
namespace {

using win32::MainLoop;

TEST(Win32SingleInstance, SecondStartHandsOverItsArgumentsAndFolderToTheRunningOne) {
    mirvak::testing::ScratchDir data;
    // The process id keeps test runs going on at the same time from meeting each other's guard.
    const std::string identifier = "com.mirvak-vpn.test." + std::to_string(GetCurrentProcessId());
    std::unique_ptr<SingleInstance> first;
    ASSERT_EQ(SingleInstance::acquire(identifier, data.path(), {"a"}, "C:\\", first),
              SingleInstance::Outcome::First);
    ASSERT_NE(first, nullptr);

    // A start before listen() waits in the pipe instead of failing.
    std::optional<SingleInstance::Outcome> early;
    // Needs its own thread, because acquire may wait for the first instance and this thread has
    // yet to call listen().
    std::thread early_start([&] {
        std::unique_ptr<SingleInstance> none;
        early = SingleInstance::acquire(identifier, data.path(), {"early"}, "D:\\", none);
    });
    // Time for the early start to reach the pipe. The order of arrival does not rest on this delay
    // but on the join below.
    Sleep(200);

    std::vector<std::pair<std::vector<std::string>, std::string>> received;
    DWORD callback_thread = 0;
    first->listen([&](std::vector<std::string> args, std::string cwd) {
        callback_thread = GetCurrentThreadId();
        received.emplace_back(std::move(args), std::move(cwd));
        // The second hand-over is what ends the run() below.
        if (received.size() == 2) {
            MainLoop::instance().quit();
        }
    });
    std::optional<SingleInstance::Outcome> second;
    std::thread second_start([&] {
        // Fixes the order: the early acquire has returned before this one begins, so received can
        // be checked by position, "early" at 0 and the three arguments at 1.
        early_start.join();
        std::unique_ptr<SingleInstance> none;
        second = SingleInstance::acquire(identifier, data.path(),
                                         {"mirvak-vpn.exe", "--flag", "Привет"}, "C:\\Папка", none);
        EXPECT_EQ(none, nullptr);
    });
    MainLoop::instance().run([] {});
    // Joined before early and second are read, as both are written on other threads. This also
    // covers early_start, which second_start has joined.
    second_start.join();

    EXPECT_EQ(early, SingleInstance::Outcome::HandedOver);
    EXPECT_EQ(second, SingleInstance::Outcome::HandedOver);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].first, (std::vector<std::string>{"early"}));
    EXPECT_EQ(received[0].second, "D:\\");
    // Cyrillic in an argument and in the folder shows that text beyond ASCII comes through the
    // hand-over unchanged.
    EXPECT_EQ(received[1].first, (std::vector<std::string>{"mirvak-vpn.exe", "--flag", "Привет"}));
    EXPECT_EQ(received[1].second, "C:\\Папка");
    EXPECT_EQ(callback_thread, GetCurrentThreadId());
}

TEST(Win32SingleInstance, AnotherDataFolderIsAnotherInstanceAndAReleasedGuardFreesTheName) {
    mirvak::testing::ScratchDir one;
    mirvak::testing::ScratchDir two;
    const std::string identifier = "com.mirvak-vpn.test2." + std::to_string(GetCurrentProcessId());
    std::unique_ptr<SingleInstance> first;
    std::unique_ptr<SingleInstance> other;
    ASSERT_EQ(SingleInstance::acquire(identifier, one.path(), {}, "", first),
              SingleInstance::Outcome::First);
    // The identifier is the same as above, so only the data folder can make this a first instance.
    EXPECT_EQ(SingleInstance::acquire(identifier, two.path(), {}, "", other),
              SingleInstance::Outcome::First);
    EXPECT_NE(other, nullptr);

    // Releasing the guard must be enough for the same identifier and folder to be acquired again
    // within one process, while the other folder's guard stays held.
    first.reset();
    std::unique_ptr<SingleInstance> again;
    EXPECT_EQ(SingleInstance::acquire(identifier, one.path(), {}, "", again),
              SingleInstance::Outcome::First);
    EXPECT_NE(again, nullptr);
}

}  // namespace
}  // namespace mirvak::shell
