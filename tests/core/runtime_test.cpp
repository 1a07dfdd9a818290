#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace mirvak::runtime {
namespace {

// Runs a coroutine on the task pool and waits for its value.
template <class T>
T run(asio::awaitable<T> task) {
    std::promise<T> done;
    auto result = done.get_future();
    asio::co_spawn(tasks(), std::move(task), [&done](std::exception_ptr error, T value) {
        if (error) {
            done.set_exception(error);
        } else {
            done.set_value(std::move(value));
        }
    });
    return result.get();
}

TEST(RunBlocking, JobsOwningShortStringsSurviveTheTrip) {
    // Short strings point into themselves; a bitwise copy of the job breaks them.
    for (const std::string& text :
         {std::string(), std::string("a"), std::string("fifteen chars!!"), std::string(100, 'x')}) {
        SCOPED_TRACE(text.size());
        auto task = [](std::string owned) -> asio::awaitable<std::string> {
            auto job = [owned = std::move(owned)] { return owned + "|"; };
            auto result = co_await run_blocking(std::move(job));
            co_return result.ok() ? result.value() : "failed: " + result.error();
        };
        EXPECT_EQ(run(task(text)), text + "|");
    }
}

TEST(RunBlocking, RunsOnTheBlockingPoolAndReturnsToTheTaskPool) {
    auto task = []() -> asio::awaitable<bool> {
        const auto caller = std::this_thread::get_id();
        auto job = [] { return std::this_thread::get_id(); };
        const auto worker = co_await run_blocking(std::move(job));
        co_return worker.ok() &&
            worker.value() != caller&& tasks().get_executor().running_in_this_thread();
    };
    EXPECT_TRUE(run(task()));
}

TEST(RunBlocking, EscapedExceptionsBecomeTexts) {
    auto task = []() -> asio::awaitable<std::string> {
        auto job = []() -> int { throw std::runtime_error("disk on fire"); };
        auto result = co_await run_blocking(std::move(job));
        auto nothing = [] {};
        auto done = co_await run_blocking(std::move(nothing));
        co_return (result.ok() ? std::string("ok") : result.error()) + (done.ok() ? "+" : "-");
    };
    EXPECT_EQ(run(task()), "disk on fire+");
}

}  // namespace
}  // namespace mirvak::runtime
