#pragma once
// Small coroutine primitives over Asio's concurrent channels, for tasks on the
// runtime's pools: a wake-up for every waiter, a cancel flag with a wait that it
// cuts short, an asynchronous lock, a one-shot reply and the end of a task.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace mirvak {

// A channel without a value: one slot, sent once to signal.
using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Wakes every task waiting at that moment; a wake-up while nobody waits is not kept.
class Notify {
public:
    class Waiter;
    // Registers before the caller checks its condition, so that no wake-up between
    // the check and the wait is lost.
    std::shared_ptr<Waiter> subscribe(boost::asio::any_io_executor executor);
    void notify_waiters();

private:
    void unsubscribe(const Waiter* waiter);
    std::mutex mutex_;
    std::vector<Waiter*> waiters_;
};

class Notify::Waiter {
public:
    Waiter(Notify& owner, boost::asio::any_io_executor executor)
        : owner_(owner), woken_(std::move(executor), 1) {}
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter() { owner_.unsubscribe(this); }
    boost::asio::awaitable<void> wait();

private:
    friend class Notify;
    Notify& owner_;
    Signal woken_;
};

// A flag that any thread may raise and that ends every cancellable_wait on it.
struct CancelState {
    Notify notify;
    std::atomic<bool> cancelled{false};

    // Raises the flag first, then wakes the waiters.
    void raise() {
        cancelled.store(true);
        notify.notify_waiters();
    }
};

enum class WaitEnd { TimedOut, Cancelled };

// Waits the duration or until the flag is raised, whichever comes first.
boost::asio::awaitable<WaitEnd> cancellable_wait(CancelState& cancel,
                                                 std::chrono::nanoseconds duration);

// A lock whose waiters suspend instead of blocking a thread: a one-slot channel
// that is full while the lock is held.
class AsyncLock {
public:
    explicit AsyncLock(boost::asio::any_io_executor executor) : slot_(std::move(executor), 1) {}

    class Guard {
    public:
        explicit Guard(AsyncLock* lock) : lock_(lock) {}
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() { unlock(); }
        void unlock() {
            if (lock_ != nullptr) {
                std::exchange(lock_, nullptr)->release();
            }
        }

    private:
        AsyncLock* lock_;
    };

    // Held until the guard goes.
    boost::asio::awaitable<Guard> lock();

private:
    void release();
    Signal slot_;
};

// The sending half of a one-shot reply. Dropping it without a value tells the
// receiver that no reply will come.
template <class T>
class ReplySender {
public:
    using Channel =
        boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;
    ReplySender() = default;
    explicit ReplySender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept {
        if (this != &other) {
            drop();
            channel_ = std::move(other.channel_);
        }
        return *this;
    }
    ~ReplySender() { drop(); }

    // Never fails: a reply nobody waits for is dropped.
    void send(T value) {
        if (channel_) {
            channel_->try_send(boost::system::error_code{}, std::move(value));
            channel_.reset();
        }
    }

private:
    void drop() {
        if (channel_) {
            channel_->close();
            channel_.reset();
        }
    }
    std::shared_ptr<Channel> channel_;
};

template <class T>
class ReplyReceiver {
public:
    using Channel = typename ReplySender<T>::Channel;
    explicit ReplyReceiver(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

    // The value, or nothing when the sender was dropped without one.
    boost::asio::awaitable<std::optional<T>> receive() {
        auto [error, value] =
            co_await channel_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (error) {
            co_return std::nullopt;
        }
        co_return std::optional<T>(std::move(value));
    }

private:
    std::shared_ptr<Channel> channel_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply(boost::asio::any_io_executor executor) {
    auto channel = std::make_shared<typename ReplySender<T>::Channel>(std::move(executor), 1);
    return {ReplySender<T>(channel), ReplyReceiver<T>(channel)};
}

// Ends when the task it belongs to has ended: the task's completion handler calls
// finish(); any number of joins, before or after it, return once it was called.
class TaskJoin {
public:
    explicit TaskJoin(boost::asio::any_io_executor executor) : done_(std::move(executor), 1) {}
    void finish();
    boost::asio::awaitable<void> join();

private:
    Signal done_;
};

}  // namespace mirvak
