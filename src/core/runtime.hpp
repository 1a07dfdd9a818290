#pragma once
// The shell's asynchronous runtime: a multi-threaded task pool for coroutines
// and a separate pool for blocking jobs. Both start on first use and live until
// the process ends.

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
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

namespace detail {

template <class T, class F>
Result<T, std::string> run_job(F& job) {
    try {
        if constexpr (std::is_void_v<T>) {
            job();
            return Result<void, std::string>();
        } else {
            return Result<T, std::string>(job());
        }
    } catch (...) {
        return fail(describe(std::current_exception()));
    }
}

}  // namespace detail

// Runs a blocking job on the blocking pool and resumes the caller with its result,
// or with the text of an exception that escaped the job.
//
// GCC 12 copies class-type temporaries that live across a co_await into the
// coroutine frame bit by bit, which breaks short strings and other self-pointing
// objects. So this is no coroutine itself, the job travels in plain handlers, and
// callers should pass a named job (std::move(job)) rather than a lambda written
// inside the co_await expression.
template <class J, class F = std::decay_t<J>>
auto run_blocking(J&& job) -> asio::awaitable<Result<std::invoke_result_t<F&>, std::string>> {
    using T = std::invoke_result_t<F&>;
    using Outcome = Result<T, std::string>;
    F owned(std::forward<J>(job));
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
        [](auto handler, F job) {
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            asio::post(blocking(), [handler = std::move(handler), job = std::move(job),
                                    work = std::move(work)]() mutable {
                Outcome outcome = detail::run_job<T>(job);
                auto home = work.get_executor();
                work.reset();
                asio::dispatch(
                    home, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                        std::move(handler)(std::move(outcome));
                    });
            });
        },
        asio::use_awaitable, std::move(owned));
}

}  // namespace mirvak::runtime
