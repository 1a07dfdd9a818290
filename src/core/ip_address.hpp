#pragma once
// IP address literals, read strictly: dotted-decimal IPv4 without leading zeros,
// or IPv6 in its standard text form. No host names, ports, brackets, zones or blanks.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"

namespace mirvak {

using Ipv4Address = std::array<std::uint8_t, 4>;
using Ipv6Address = std::array<std::uint8_t, 16>;  // network byte order
using IpAddress = std::variant<Ipv4Address, Ipv6Address>;

// The address, or the parser's message "invalid IP address syntax".
Result<IpAddress, std::string> parse_ip_address(std::string_view text);

}  // namespace mirvak
