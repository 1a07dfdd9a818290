/*
 * Exercises the coroutine helpers for waiting, locking, one-time replies and joining on the shared
 * task pool. The test thread starts coroutines there and watches them through futures, or runs one
 * to its end with run_task. A short wait that must time out shows that a coroutine is still
 * blocked; a wait of 10 or 30 seconds is only an upper limit that keeps a hang from stalling the
 * run. Readiness is asserted before get(), which would otherwise block without limit.
 */
#include "core/async.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <string>

#include "core/runtime.hpp"
#include "support/tasks.hpp"

namespace mirvak {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(CancellableWait, FlagBeforeOrDuringTheWait) {
    CancelState cancel;
    // Raised before: over at once, whatever the duration.
    cancel.raise();
    EXPECT_EQ(testing::run_task(cancellable_wait(cancel, 1h)), WaitEnd::Cancelled);

    // Clears the flag by hand, so the same state can serve a wait that runs its full time.
    cancel.cancelled = false;
    EXPECT_EQ(testing::run_task(cancellable_wait(cancel, 10ms)), WaitEnd::TimedOut);

    // A wake-up without the flag sends it back to waiting; the flag ends it.
    auto waiting = asio::co_spawn(runtime::tasks(), cancellable_wait(cancel, 1h), asio::use_future);
    // Gives the coroutine time to reach its wait; a notification sent before that would not test
    // the wake-up.
    std::this_thread::sleep_for(50ms);
    cancel.notify.notify_waiters();
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    cancel.raise();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), WaitEnd::Cancelled);
}

// A raise must wake all eight waiters, not just one. The hour-long durations rule out a timeout as
// the reason they end.
TEST(CancellableWait, OneRaiseEndsEveryWaiter) {
    CancelState cancel;
    std::vector<std::future<WaitEnd>> waits;
    for (int i = 0; i < 8; ++i) {
        waits.push_back(
            asio::co_spawn(runtime::tasks(), cancellable_wait(cancel, 1h), asio::use_future));
    }
    std::this_thread::sleep_for(20ms);
    cancel.raise();
    for (auto& wait : waits) {
        ASSERT_EQ(wait.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(wait.get(), WaitEnd::Cancelled);
    }
}

// Many tasks on the multi-threaded pool take turns in a read-modify-write that
// yields in its middle: with the lock held no update is lost.
TEST(AsyncLock, HoldersNeverOverlap) {
    // The value is a plain int guarded by the lock alone, while the two check counters are atomic
    // so that they stay correct even if the lock fails.
    struct Shared {
        AsyncLock lock{runtime::tasks().get_executor()};
        int value = 0;
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
    };
    auto shared = std::make_shared<Shared>();
    // The shared pointer is passed by value, so each coroutine frame keeps the state alive by
    // itself.
    auto bump = [](std::shared_ptr<Shared> s) -> asio::awaitable<void> {
        for (int i = 0; i < 50; ++i) {
            auto guard = co_await s->lock.lock();
            // fetch_add returns the count before the addition, so anything but 0 means another
            // holder is inside.
            if (s->inside.fetch_add(1) != 0) {
                ++s->overlaps;
            }
            const int seen = s->value;
            // Suspends between the read and the write to invite a clash: without the lock two
            // tasks could both read 5 and both write 6, losing one update.
            asio::steady_timer pause(co_await asio::this_coro::executor, 50us);
            co_await pause.async_wait(asio::use_awaitable);
            s->value = seen + 1;
            // Lowered while the guard is still held; the guard goes at the end of the loop body,
            // so the next holder finds 0.
            --s->inside;
        }
    };
    std::vector<std::future<void>> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.push_back(asio::co_spawn(runtime::tasks(), bump(shared), asio::use_future));
    }
    for (auto& task : tasks) {
        ASSERT_EQ(task.wait_for(30s), std::future_status::ready);
        task.get();
    }
    EXPECT_EQ(shared->value, 8 * 50);
    EXPECT_EQ(shared->overlaps.load(), 0);
}

TEST(AsyncLock, EarlyUnlockAndMovedGuardReleaseOnce) {
    AsyncLock lock(runtime::tasks().get_executor());
    auto first = testing::run_task(lock.lock());
    AsyncLock::Guard moved(std::move(first));
    moved.unlock();
    moved.unlock();  // a second unlock must not free a slot someone else holds
    first.unlock();  // nor may the guard it was moved from
    // Succeeds only if the first unlock released the lock. From here on, a slot freed once too
    // often would let the third taker in.
    auto second = testing::run_task(lock.lock());
    auto take = [&]() -> asio::awaitable<void> { auto guard = co_await lock.lock(); };
    auto third = asio::co_spawn(runtime::tasks(), take(), asio::use_future);
    EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout) << "the lock was held twice";
    second.unlock();
    ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
}

TEST(Reply, ValueOrNothingWhenTheSenderGoes) {
    {
        auto [sender, receiver] = make_reply<std::string>(runtime::tasks().get_executor());
        sender.send("a reply long enough to leave the short-string buffer");
        // The first value stays in place although nobody has received it yet.
        sender.send("a second value is dropped");
        EXPECT_EQ(testing::run_task(receiver.receive()),
                  "a reply long enough to leave the short-string buffer");
    }
    {
        auto [sender, receiver] = make_reply<std::string>(runtime::tasks().get_executor());
        { auto gone = std::move(sender); }
        // An empty result, rather than an endless wait, tells the receiver that no value will
        // come.
        EXPECT_EQ(testing::run_task(receiver.receive()), std::nullopt);
    }
    {
        // Assigned over: the reply it held is dropped, the one it takes stays.
        auto [first, first_receiver] = make_reply<int>(runtime::tasks().get_executor());
        auto [second, second_receiver] = make_reply<int>(runtime::tasks().get_executor());
        first = std::move(second);
        // Overwriting the first sender ends its own reply with nothing, while the second receiver
        // now gets what is sent through it.
        EXPECT_EQ(testing::run_task(first_receiver.receive()), std::nullopt);
        first.send(7);
        EXPECT_EQ(testing::run_task(second_receiver.receive()), 7);
    }
}

TEST(TaskJoin, EveryJoinBeforeOrAfterTheEndReturns) {
    TaskJoin join(runtime::tasks().get_executor());
    auto before = asio::co_spawn(runtime::tasks(), join.join(), asio::use_future);
    auto also_before = asio::co_spawn(runtime::tasks(), join.join(), asio::use_future);
    EXPECT_EQ(before.wait_for(50ms), std::future_status::timeout);
    join.finish();
    EXPECT_EQ(before.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(also_before.wait_for(10s), std::future_status::ready);
    // A join begun after finish() must return as well; if the end were signalled only to those
    // already waiting, this call would hang.
    testing::run_task(join.join());
}

}  // namespace
}  // namespace mirvak
