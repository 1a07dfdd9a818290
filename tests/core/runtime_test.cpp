/*
 * Exercises the two ways a coroutine on the task pool hands off blocking work: run_blocking, and
 * run_outside_read with a time limit. Each test spawns a coroutine on tasks(), which awaits a job
 * and turns its outcome, a value or an error text, into something the test thread can compare. The
 * tests cover the job's move to another thread, the return to the task pool, exceptions turned
 * into texts, and stuck reads that must not hold up other work.
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mirvak::runtime {
namespace {

// Runs a coroutine on the task pool and waits for its value.
template <class T>
T run(asio::awaitable<T> task) {
    // The handler borrows this promise by reference, so the function must not return before
    // result.get() has received the value or the exception.
    std::promise<T> done;
    auto result = done.get_future();
    asio::co_spawn(tasks(), std::move(task), [&done](std::exception_ptr error, T value) {
        if (error) {
            done.set_exception(error);
        } else {
            done.set_value(std::move(value));
        }
    });
    // Blocks the calling thread and rethrows an exception that escaped the coroutine, so call it
    // from the test thread and not from the task pool.
    return result.get();
}

TEST(RunBlocking, JobsOwningShortStringsSurviveTheTrip) {
    // Short strings point into themselves; a bitwise copy of the job breaks them.
    for (const std::string& text :
         {std::string(), std::string("a"), std::string("fifteen chars!!"), std::string(100, 'x')}) {
        SCOPED_TRACE(text.size());
        // The text is a parameter and not a capture: parameters are copied into the coroutine's
        // frame, while captures would stay in the lambda object.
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
        // Evaluated after the co_await, so running_in_this_thread() tells where the coroutine
        // resumed. ok() comes first because value() needs a successful result.
        co_return worker.ok() &&
            worker.value() != caller&& tasks().get_executor().running_in_this_thread();
    };
    EXPECT_TRUE(run(task()));
}

TEST(RunBlocking, EscapedExceptionsBecomeTexts) {
    auto task = []() -> asio::awaitable<std::string> {
        // The return type is written out because a lambda that only throws would be deduced as
        // void.
        auto job = []() -> int { throw std::runtime_error("disk on fire"); };
        auto result = co_await run_blocking(std::move(job));
        // A job without a return value still yields a result whose ok() can be asked.
        auto nothing = [] {};
        auto done = co_await run_blocking(std::move(nothing));
        co_return (result.ok() ? std::string("ok") : result.error()) + (done.ok() ? "+" : "-");
    };
    EXPECT_EQ(run(task()), "disk on fire+");
}

#ifndef _WIN32
// Reads that never end hold only the outside-reads pool: each of 32 of them
// gives its caller the time-out, while blocking jobs and later reads still run.
// The reads really block: they wait on pipes nobody writes to.
TEST(RunOutsideRead, StuckReadsStarveNothingElse) {
    constexpr int kStuck = 32;
    std::vector<std::array<int, 2>> pipes(kStuck);
    for (auto& ends : pipes) {
        ASSERT_EQ(::pipe(ends.data()), 0);
    }
    // Shared because the jobs outlive the tasks that started them: a task gives up after 200 ms
    // while its job still sits in read().
    auto ended = std::make_shared<std::atomic<int>>(0);
    // Each task's outcome as a text: its value, or the text it failed with.
    std::vector<std::future<std::string>> stuck;
    for (const auto& ends : pipes) {
        auto task = [](int fd,
                       std::shared_ptr<std::atomic<int>> ended) -> asio::awaitable<std::string> {
            auto job = [fd, ended] {
                char byte = 0;
                // Blocks until the write end is closed, then returns 0 for end of file.
                const ssize_t n = ::read(fd, &byte, 1);
                ++*ended;
                return n;
            };
            auto read = co_await run_outside_read(std::move(job), std::chrono::milliseconds(200));
            co_return read.ok() ? std::to_string(*read) : read.error();
        };
        stuck.push_back(asio::co_spawn(tasks(), task(ends[0], ended), asio::use_future));
    }
    for (auto& read : stuck) {
        // The limit turns a hang into a failure, since get() alone would wait without end.
        ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(read.get(), kDidNotFinish);
    }

    auto blocking_job = []() -> asio::awaitable<std::string> {
        auto job = [] { return 7; };
        auto value = co_await run_blocking(std::move(job));
        co_return value.ok() ? std::to_string(*value) : value.error();
    };
    // All 32 reads are still blocked here, because the write ends are closed only further down.
    auto answer = asio::co_spawn(tasks(), blocking_job(), asio::use_future);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), "7");

    // Once the reads end, a read queued behind them comes back with its value.
    for (const auto& ends : pipes) {
        ::close(ends[1]);
    }
    auto later_read = []() -> asio::awaitable<std::string> {
        auto job = [] { return 5; };
        auto value = co_await run_outside_read(std::move(job), std::chrono::seconds(30));
        co_return value.ok() ? std::to_string(*value) : value.error();
    };
    EXPECT_EQ(run(later_read()), "5");
    // Wait until every job has left read() before closing the read ends. A descriptor closed too
    // early could have its number reused while a job still reads from it.
    while (ended->load() < kStuck) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const auto& ends : pipes) {
        ::close(ends[0]);
    }
}
#endif

// The 30 second limit is far beyond what these jobs need, so the time-out plays no part in the
// outcome.
TEST(RunOutsideRead, AJobInTimeGivesItsValueOrItsException) {
    auto task = []() -> asio::awaitable<std::string> {
        auto job = [] { return std::string("icon"); };
        auto value = co_await run_outside_read(std::move(job), std::chrono::seconds(30));
        auto throwing = []() -> int { throw std::runtime_error("share gone"); };
        auto thrown = co_await run_outside_read(std::move(throwing), std::chrono::seconds(30));
        co_return value.value() + "|" + thrown.error();
    };
    EXPECT_EQ(run(task()), "icon|share gone");
}

}  // namespace
}  // namespace mirvak::runtime
