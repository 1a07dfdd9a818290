#pragma once
// The ping command: one ICMP echo to an IP address.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "core/ip_address.hpp"
#include "core/result.hpp"
#include "handlers/invocation.hpp"

namespace mirvak {

// One echo request with the fixed settings (4 bytes 01 02 03 04, 1,000 ms,
// time to live 128, don't fragment); the round trip in milliseconds (blocking).
Result<std::uint32_t, std::string> ping_blocking(const IpAddress& address);

// The round trip to the target, an IP address literal, as decimal digits.
boost::asio::awaitable<Result<std::string, AppError>> get_ping(std::string target);

boost::asio::awaitable<void> get_ping_command(Invocation invocation);

}  // namespace mirvak
