#pragma once
// The two kinds of ICMP sockets Linux offers. Datagram ("ping") sockets need no
// privilege but are allowed only to the groups in net.ipv4.ping_group_range;
// raw sockets need CAP_NET_RAW.

#include "platform/icmp.hpp"

namespace mirvak::platform {

enum class IcmpSocketKind { Datagram, Raw };

// One echo over a socket of the given kind only.
Result<std::uint32_t, std::string> icmp_echo_over(IcmpSocketKind kind, const IpAddress& address,
                                                  const EchoOptions& options);

}  // namespace mirvak::platform
