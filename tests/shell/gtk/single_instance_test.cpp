#include "shell/single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "support/scratch_dir.hpp"

namespace mirvak::shell {
namespace {

using testing::ScratchDir;
using Outcome = SingleInstance::Outcome;

struct HandOver {
    std::vector<std::string> args;
    std::string cwd;
};

// Runs the main loop until the future is ready: the running instance reads hand-overs
// on the loop while the other start waits for its answer.
template <class T>
T run_loop_until(std::future<T>& pending) {
    while (pending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pending.get();
}

TEST(SingleInstanceTest, LaterStartsHandOverUntilTheFirstEnds) {
    ScratchDir dir;
    std::unique_ptr<SingleInstance> first;
    ASSERT_EQ(SingleInstance::acquire("com.mirvak-vpn.test", dir.path(), {}, "/", first),
              Outcome::First);
    ASSERT_TRUE(first);
    std::vector<HandOver> received;
    first->listen([&](std::vector<std::string> args, std::string cwd) {
        received.push_back({std::move(args), std::move(cwd)});
    });

    for (const std::string cwd : {"/home/u/Загрузки", "/tmp"}) {
        auto second = std::async(std::launch::async, [&] {
            std::unique_ptr<SingleInstance> guard;
            const auto outcome = SingleInstance::acquire(
                "com.mirvak-vpn.test", dir.path(), {"mirvak-vpn.exe", "--skip-update"}, cwd, guard);
            return std::make_pair(outcome, guard == nullptr);
        });
        // The second start ends only once its hand-over has been read.
        const auto [outcome, no_guard] = run_loop_until(second);
        EXPECT_EQ(outcome, Outcome::HandedOver);
        EXPECT_TRUE(no_guard);
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().args,
                  (std::vector<std::string>{"mirvak-vpn.exe", "--skip-update"}));
        EXPECT_EQ(received.back().cwd, cwd);
    }
    EXPECT_EQ(received.size(), 2u);

    // Another data folder is another instance.
    ScratchDir other;
    std::unique_ptr<SingleInstance> elsewhere;
    EXPECT_EQ(SingleInstance::acquire("com.mirvak-vpn.test", other.path(), {}, "/", elsewhere),
              Outcome::First);

    // Once the first has ended, the next start runs.
    first.reset();
    std::unique_ptr<SingleInstance> next;
    EXPECT_EQ(SingleInstance::acquire("com.mirvak-vpn.test", dir.path(), {}, "/", next),
              Outcome::First);
    EXPECT_TRUE(next);
}

}  // namespace
}  // namespace mirvak::shell
