/*
 * Checks what a page asks of secret sealing, then hands the work to the platform layer on a pool
 * thread. Each command reads its arguments, awaits the matching function and passes that result to
 * the page. Those functions test names or sizes before they start a job, so refused input never
 * reaches the platform calls. All three share run_sealing, which folds a failure to run the job
 * and a failure of the job itself into one AppError.
 */
#include "handlers/secret_handler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>

#include "core/runtime.hpp"
#include "platform/data_protection.hpp"

namespace mirvak {

namespace {

// Compares against ASCII ranges directly, so the locale plays no part and every byte of a
// multi-byte UTF-8 character is refused.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// A pool thread runs the system call: an unlock prompt or a slow service must not
// hold the task threads.
template <class Job, class T = typename std::invoke_result_t<Job&>::value_type>
boost::asio::awaitable<Result<T, AppError>> run_sealing(Job job) {
    // The result has two layers: the outer one tells whether the job ran through, the inner one is
    // what the job itself returned. The outer must be tested first, because only then is there an
    // inner one to look at.
    auto outcome = co_await runtime::run_blocking(std::move(job));
    if (!outcome.ok()) {
        co_return fail(AppError::platform(fmt::format("join: {}", outcome.error())));
    }
    if (!outcome.value().ok()) {
        co_return fail(AppError::platform(std::move(outcome.value()).error()));
    }
    // A void result has no value to move out, so forget_secret needs a branch of its own; the
    // sealing calls take the other one and move their string out.
    if constexpr (std::is_void_v<T>) {
        co_return Result<void, AppError>{};
    } else {
        co_return std::move(outcome.value()).value();
    }
}

}  // namespace

std::optional<std::string> refuse_secret_name(std::string_view name) {
    // The empty name needs its own test because all_of is true for an empty range. Length is
    // counted in bytes: 64 pass, 65 are refused.
    if (name.empty() || name.size() > kMaxSecretNameLength ||
        !std::all_of(name.begin(), name.end(), is_name_char)) {
        return fmt::format(
            "a secret's name is 1 to {} of the letters A-Z and a-z, the digits and "
            "\".\", \"_\", \"-\"",
            kMaxSecretNameLength);
    }
    return std::nullopt;
}

boost::asio::awaitable<Result<std::string, AppError>> seal_secret(std::string name,
                                                                  std::string secret) {
    if (auto refusal = refuse_secret_name(name)) {
        co_return fail(AppError::platform(std::move(*refusal)));
    }
    // The limit itself is allowed: 65536 bytes are sealed, 65537 are refused.
    if (secret.size() > kMaxSecretBytes) {
        co_return fail(AppError::platform(
            fmt::format("a secret of more than {} bytes is not sealed", kMaxSecretBytes)));
    }
    // The closure takes over both strings, so the pool thread reads data the job owns and not this
    // coroutine's parameters.
    auto job = [name = std::move(name), secret = std::move(secret)] {
        return platform::protect_secret(name, secret);
    };
    co_return co_await run_sealing(std::move(job));
}

boost::asio::awaitable<Result<std::string, AppError>> unseal_secret(std::string sealed) {
    // The limit is 4 * 65536 = 262144 bytes, tested before the text is moved into a job.
    if (sealed.size() > kMaxSealedBytes) {
        co_return fail(AppError::platform(
            fmt::format("a sealed text of more than {} bytes is not opened", kMaxSealedBytes)));
    }
    auto job = [sealed = std::move(sealed)] { return platform::unprotect_secret(sealed); };
    co_return co_await run_sealing(std::move(job));
}

boost::asio::awaitable<Result<void, AppError>> forget_secret(std::string name) {
    // The same name rule as in seal_secret, so a name that could not be sealed under is refused
    // here too.
    if (auto refusal = refuse_secret_name(name)) {
        co_return fail(AppError::platform(std::move(*refusal)));
    }
    auto job = [name = std::move(name)] { return platform::forget_secret(name); };
    co_return co_await run_sealing(std::move(job));
}

boost::asio::awaitable<void> seal_secret_command(Invocation invocation) {
    auto name = read_arg<std::string>(invocation, "name");
    if (!name.ok()) {
        invocation.reject(name.error());
        co_return;
    }
    // Read only after the name proved good, so a page that sends both wrong hears about the name
    // alone and gets a single rejection.
    auto secret = read_arg<std::string>(invocation, "secret");
    if (!secret.ok()) {
        invocation.reject(secret.error());
        co_return;
    }
    auto sealed = co_await seal_secret(std::move(name).value(), std::move(secret).value());
    answer(invocation, std::move(sealed));
}

boost::asio::awaitable<void> unseal_secret_command(Invocation invocation) {
    auto sealed = read_arg<std::string>(invocation, "sealed");
    if (!sealed.ok()) {
        invocation.reject(sealed.error());
        co_return;
    }
    auto secret = co_await unseal_secret(std::move(sealed).value());
    answer(invocation, std::move(secret));
}

boost::asio::awaitable<void> forget_secret_command(Invocation invocation) {
    auto name = read_arg<std::string>(invocation, "name");
    if (!name.ok()) {
        invocation.reject(name.error());
        co_return;
    }
    answer(invocation, co_await forget_secret(std::move(name).value()));
}

}  // namespace mirvak
