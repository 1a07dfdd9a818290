#pragma once
// The shell's asynchronous runtime: a multi-threaded task pool for coroutines
// and a separate pool for blocking jobs. Both start on first use and live until
// the process ends.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <string>
#include <type_traits>

#include "core/result.hpp"

namespace mirvak::runtime {

namespace asio = boost::asio;

asio::thread_pool& tasks();
asio::thread_pool& blocking();

// Text of an exception that escaped a task, for logs and "join: {}" texts.
std::string describe(std::exception_ptr error);

// Starts a detached coroutine on the task pool; an exception that escapes it is logged.
void spawn(asio::awaitable<void> task);

// Runs a blocking job on the blocking pool and resumes the caller with its result,
// or with the text of an exception that escaped the job.
template <class F>
auto run_blocking(F job) -> asio::awaitable<Result<std::invoke_result_t<F>, std::string>> {
    using T = std::invoke_result_t<F>;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await asio::co_spawn(
                blocking(), [job = std::move(job)]() mutable -> asio::awaitable<void> {
                    job();
                    co_return;
                },
                asio::use_awaitable);
            co_return Result<void, std::string>();
        } else {
            T value = co_await asio::co_spawn(
                blocking(), [job = std::move(job)]() mutable -> asio::awaitable<T> {
                    co_return job();
                },
                asio::use_awaitable);
            co_return Result<T, std::string>(std::move(value));
        }
    } catch (...) {
        co_return fail(describe(std::current_exception()));
    }
}

}  // namespace mirvak::runtime
