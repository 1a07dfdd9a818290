#pragma once
// Running a coroutine to its end from a test's thread, and waiting for a condition.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <optional>
#include <thread>
#include <type_traits>

#include "core/runtime.hpp"

namespace mirvak::testing {

// Runs a coroutine on the task pool and waits for its result.
template <class T>
T run_task(boost::asio::awaitable<T> task) {
    namespace asio = boost::asio;
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(runtime::tasks(), std::move(task), asio::use_future).get();
    } else {
        // Wrapped: a coroutine's result handed to a future must be default-constructible.
        auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
            co_return co_await std::move(inner);
        };
        return std::move(
            *asio::co_spawn(runtime::tasks(), wrapped(std::move(task)), asio::use_future).get());
    }
}

template <class Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace mirvak::testing
