/*
 * Pings a target for the page: the text is parsed as an IP address, one echo runs on the blocking
 * pool, and the round trip comes back as a string. Each stage that fails gives a network error
 * with its own prefix: `invalid target`, `join` or `ping failed`.
 */
#include "handlers/network_handler.hpp"

#include <fmt/format.h>

#include "core/runtime.hpp"
#include "platform/icmp.hpp"

namespace mirvak {

namespace {

const platform::EchoOptions& echo_options() {
    // Built once, on the first call, and shared by later pings.
    static const platform::EchoOptions options{
        .payload = {0x01, 0x02, 0x03, 0x04},
        .timeout = std::chrono::milliseconds(1000),
        .ttl = 128,
        .dont_fragment = true,
    };
    return options;
}

}  // namespace

Result<std::uint32_t, std::string> ping_blocking(const IpAddress& address) {
    return platform::icmp_echo(address, echo_options());
}

boost::asio::awaitable<Result<std::string, AppError>> get_ping(std::string target) {
    auto address = parse_ip_address(target);
    if (!address.ok()) {
        co_return fail(
            AppError::network(fmt::format("invalid target {}: {}", target, address.error())));
    }
    // A named job: see run_blocking on temporaries in co_await expressions.
    auto job = [address = address.value()] { return ping_blocking(address); };
    // Two results are nested: the outer one tells whether the job ran, the inner one whether the
    // echo succeeded. The outer must be checked first, since the inner exists only when it is ok.
    auto echo = co_await runtime::run_blocking(std::move(job));
    if (!echo.ok()) {
        co_return fail(AppError::network(fmt::format("join: {}", echo.error())));
    }
    if (!echo.value().ok()) {
        co_return fail(AppError::network(fmt::format("ping failed: {}", echo.value().error())));
    }
    // A round trip of 12 ms is answered as the string "12", not as a number.
    co_return std::to_string(echo.value().value());
}

boost::asio::awaitable<void> get_ping_command(Invocation invocation) {
    auto target = read_arg<std::string>(invocation, "target");
    if (!target.ok()) {
        invocation.reject(target.error());
        co_return;
    }
    std::string text = std::move(target).value();
    auto round_trip = co_await get_ping(std::move(text));
    answer(invocation, std::move(round_trip));
}

}  // namespace mirvak
