#pragma once
// The shell's asynchronous runtime: a multi-threaded task pool for coroutines
// and a separate pool for blocking jobs. Both start on first use and live until
// the process ends.

#include <atomic>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/result.hpp"

namespace mirvak::runtime {

namespace asio = boost::asio;

asio::thread_pool& tasks();
asio::thread_pool& blocking();
// Reads of files others name (a path from a page may lie on a hung network
// share): a small pool of their own, so that reads that never end take none of
// the blocking pool's threads.
asio::thread_pool& outside_reads();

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

// The text shown for a blocking job that ended without its result.
inline constexpr std::string_view kBackgroundFailed = "background task failed";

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

inline constexpr std::string_view kDidNotFinish = "it did not finish in time";

// Runs a job that may never end on the outside-reads pool. The caller resumes
// with the job's result, or after `limit` with a text saying the job did not
// finish in time (kDidNotFinish); the job then goes on alone and its result is
// dropped.
template <class J, class F = std::decay_t<J>>
auto run_outside_read(J&& job, std::chrono::steady_clock::duration limit)
    -> asio::awaitable<Result<std::invoke_result_t<F&>, std::string>> {
    using T = std::invoke_result_t<F&>;
    using Outcome = Result<T, std::string>;
    F owned(std::forward<J>(job));
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
        [limit](auto handler, F job) {
            using Handler = decltype(handler);
            using Work = decltype(asio::make_work_guard(asio::get_associated_executor(handler)));
            // Whichever of the job and the timer comes first resumes the caller.
            struct Race {
                Race(Handler h, Work w)
                    : handler(std::move(h)),
                      work(std::move(w)),
                      timer(asio::make_strand(tasks().get_executor())) {}
                std::atomic<bool> decided{false};
                std::optional<Handler> handler;
                std::optional<Work> work;
                asio::steady_timer timer;
                static void finish(const std::shared_ptr<Race>& race, Outcome outcome) {
                    if (race->decided.exchange(true)) {
                        return;
                    }
                    auto home = race->work->get_executor();
                    race->work.reset();
                    asio::dispatch(home, [race, outcome = std::move(outcome)]() mutable {
                        auto handler = std::move(*race->handler);
                        race->handler.reset();
                        std::move(handler)(std::move(outcome));
                    });
                }
            };
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            auto race = std::make_shared<Race>(std::move(handler), std::move(work));
            race->timer.expires_after(limit);
            race->timer.async_wait([race](boost::system::error_code error) {
                if (!error) {
                    Race::finish(race, fail(std::string(kDidNotFinish)));
                }
            });
            asio::post(outside_reads(), [race, job = std::move(job)]() mutable {
                Outcome outcome = detail::run_job<T>(job);
                // The timer is used on its strand only.
                asio::post(race->timer.get_executor(), [race] { race->timer.cancel(); });
                Race::finish(race, std::move(outcome));
            });
        },
        asio::use_awaitable, std::move(owned));
}

}  // namespace mirvak::runtime
