#pragma once
// One ICMP echo request and its reply, IPv4 or IPv6.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ip_address.hpp"
#include "core/result.hpp"

namespace mirvak::platform {

struct EchoOptions {
    std::vector<std::uint8_t> payload;
    std::chrono::milliseconds timeout;
    std::uint8_t ttl;
    bool dont_fragment;
};

// Sends one echo request and waits for its reply (blocking). The round-trip
// time in whole milliseconds, or a text saying why no reply came.
Result<std::uint32_t, std::string> icmp_echo(const IpAddress& address, const EchoOptions& options);

}  // namespace mirvak::platform
