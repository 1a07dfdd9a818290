/*
 * Builds coroutine waits on one-slot channels that carry only a signal. A cancellable wait
 * subscribes to a Notify, checks its flag, then races a timer against the wake-up. The lock counts
 * as held while its slot is full, and a task's end is a closed channel.
 */
#include "core/async.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace mirvak {

namespace asio = boost::asio;

std::shared_ptr<Notify::Waiter> Notify::subscribe(asio::any_io_executor executor) {
    auto waiter = std::make_shared<Waiter>(*this, std::move(executor));
    std::lock_guard lock(mutex_);
    waiters_.push_back(waiter.get());
    return waiter;
}

void Notify::unsubscribe(const Waiter* waiter) {
    std::lock_guard lock(mutex_);
    std::erase(waiters_, waiter);
}

void Notify::notify_waiters() {
    std::lock_guard lock(mutex_);
    // The mutex keeps each pointer usable here, because a waiter's destructor must first pass
    // through unsubscribe. The channel's one slot keeps a signal sent before wait() begins.
    for (Waiter* waiter : waiters_) {
        waiter->woken_.try_send(boost::system::error_code{});
    }
    waiters_.clear();
}

asio::awaitable<void> Notify::Waiter::wait() {
    co_await woken_.async_receive(asio::use_awaitable);
}

asio::awaitable<WaitEnd> cancellable_wait(CancelState& cancel, std::chrono::nanoseconds duration) {
    using namespace asio::experimental::awaitable_operators;
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    // Set once outside the loop, so that a wake-up with the flag down does not extend the
    // deadline.
    timer.expires_after(duration);
    for (;;) {
        // Each round needs a new waiter, since notify_waiters empties the list.
        const auto waiter = cancel.notify.subscribe(executor);
        if (cancel.cancelled.load()) {
            co_return WaitEnd::Cancelled;
        }
        const auto first = co_await (timer.async_wait(asio::use_awaitable) || waiter->wait());
        if (first.index() == 0) {
            co_return WaitEnd::TimedOut;
        }
        if (cancel.cancelled.load()) {
            co_return WaitEnd::Cancelled;
        }
        // Woken with the flag still down: wait on to the same deadline.
    }
}

asio::awaitable<AsyncLock::Guard> AsyncLock::lock() {
    // Filling the slot takes the lock; while it is full, further senders suspend here until
    // release() empties it.
    co_await slot_.async_send(boost::system::error_code{}, asio::use_awaitable);
    co_return Guard(this);
}

void AsyncLock::release() {
    slot_.try_receive([](boost::system::error_code) {});
}

void TaskJoin::finish() {
    // Closed rather than sent to: every join, now or later, sees the end.
    done_.close();
}

// Receiving from a closed channel completes with an error, which as_tuple returns as a value
// instead of throwing.
asio::awaitable<void> TaskJoin::join() {
    (void)co_await done_.async_receive(asio::as_tuple(asio::use_awaitable));
}

}  // namespace mirvak
