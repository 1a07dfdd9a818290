/*
 * Sends one ICMP echo request and waits for its reply, returning the round trip in whole
 * milliseconds or an error text. icmp_echo picks the socket kind, datagram first and raw when
 * permission is lacking, while icmp_echo_over uses the kind it is given; both hand the open socket
 * to echo_on. That sets the options, sends, then polls until the deadline, checking packets with
 * same_source and is_our_reply and network errors with queued_error. The identifier and sequence
 * counters are shared by the process and atomic, so echoes may run at the same time.
 */
#include <fmt/format.h>
#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "core/error.hpp"
#include "platform/linux/icmp_socket.hpp"

namespace mirvak::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kEchoRequestV4 = 8;
constexpr std::uint8_t kEchoReplyV4 = 0;
constexpr std::uint8_t kEchoRequestV6 = 128;
constexpr std::uint8_t kEchoReplyV6 = 129;
// Type and code take one byte each; checksum, identifier and sequence take two each.
constexpr std::size_t kIcmpHeader = 8;

std::string os_error(std::string_view step, int code) {
    return fmt::format("{}: {}", step, IoError::from_os(code).display());
}

// Raw sockets see every echo reply of the host: identifier and sequence tell ours.
std::uint16_t next_sequence() {
    // A random start makes it unlikely that a late reply to an earlier run matches; after 65535 it
    // goes on at 0.
    static std::atomic<std::uint16_t> sequence{static_cast<std::uint16_t>(std::random_device{}())};
    return sequence.fetch_add(1, std::memory_order_relaxed);
}

// The process id with a counter mixed into the top six bits: id 0x1234 gives 0x1234, then 0x1634.
// Values repeat after 64 calls, and the sequence tells those apart.
std::uint16_t raw_identifier() {
    static const auto base = static_cast<std::uint16_t>(::getpid());
    static std::atomic<std::uint16_t> counter{0};
    return static_cast<std::uint16_t>(base ^ (counter.fetch_add(1) << 10));
}

// Adds the data as big-endian 16-bit words, folds the carries back in and inverts. For 08 00 00 00
// 00 01 00 02 the sum is 0x0803 and the result 0xf7fc. The checksum field must be zero beforehand.
std::uint16_t checksum(const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (length % 2 != 0) {
        // An odd last byte counts as the high half of a word padded with zero.
        sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    }
    // 0x12345 becomes 0x2345 + 1 = 0x2346; the loop repeats since a fold may carry again.
    while (sum >> 16 != 0) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

// Closes the descriptor on each way out of an echo; copying is off so that it is closed once.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

struct Target {
    bool v6;
    sockaddr_storage address{};
    socklen_t length = 0;
};

// The address bytes are copied unchanged, with no byte swapping. Port and IPv6 scope stay zero
// from the initializer.
Target make_target(const IpAddress& address) {
    Target target{std::holds_alternative<Ipv6Address>(address)};
    if (target.v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&target.address);
        in6->sin6_family = AF_INET6;
        std::memcpy(&in6->sin6_addr, std::get<Ipv6Address>(address).data(), 16);
        target.length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&target.address);
        in4->sin_family = AF_INET;
        std::memcpy(&in4->sin_addr, std::get<Ipv4Address>(address).data(), 4);
        target.length = sizeof(sockaddr_in);
    }
    return target;
}

// Compares family and address only, as ICMP has no ports.
bool same_source(const Target& target, const sockaddr_storage& from) {
    if (target.v6) {
        const auto& want = reinterpret_cast<const sockaddr_in6&>(target.address);
        const auto& got = reinterpret_cast<const sockaddr_in6&>(from);
        return from.ss_family == AF_INET6 &&
               std::memcmp(&want.sin6_addr, &got.sin6_addr, sizeof want.sin6_addr) == 0;
    }
    const auto& want = reinterpret_cast<const sockaddr_in&>(target.address);
    const auto& got = reinterpret_cast<const sockaddr_in&>(from);
    return from.ss_family == AF_INET && want.sin_addr.s_addr == got.sin_addr.s_addr;
}

// Sets the hop limit and fragmentation, and turns on RECVERR, without which the error queue read
// by queued_error stays empty.
Result<void, std::string> set_options(int fd, IcmpSocketKind kind, bool v6,
                                      const EchoOptions& options) {
    const int one = 1;
    const int ttl = options.ttl;
    if (v6) {
        const int dont_fragment = options.dont_fragment ? 1 : 0;
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl) != 0 ||
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_DONTFRAG, &dont_fragment, sizeof dont_fragment) !=
                0 ||
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &one, sizeof one) != 0) {
            return fail(os_error("socket options", errno));
        }
        // A raw ICMPv6 socket would otherwise also wake echo_on for neighbour discovery and other
        // traffic; errors still arrive through the error queue.
        if (kind == IcmpSocketKind::Raw) {
            icmp6_filter filter;
            ICMP6_FILTER_SETBLOCKALL(&filter);
            ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
            if (::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0) {
                return fail(os_error("socket options", errno));
            }
        }
        return {};
    }
    // DO sets the don't-fragment bit and makes an oversized request fail; DONT lets routers split
    // it.
    const int discovery = options.dont_fragment ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    if (::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &discovery, sizeof discovery) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &one, sizeof one) != 0) {
        return fail(os_error("socket options", errno));
    }
    return {};
}

// An ICMP error the network sent back for our request (unreachable, time
// exceeded, too big), queued on the socket; nothing when the queue held none.
std::optional<std::string> queued_error(int fd, bool v6, std::uint16_t sequence) {
    std::uint8_t original[576];
    std::uint8_t control[512];
    sockaddr_storage offender{};
    iovec io{original, sizeof original};
    msghdr message{};
    message.msg_name = &offender;
    message.msg_namelen = sizeof offender;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_ERRQUEUE reads the error queue instead of replies, and MSG_DONTWAIT keeps an empty queue
    // from blocking the wait loop.
    const ssize_t length = ::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (length < 0) {
        return std::nullopt;
    }
    // The queued bytes are our own request: make sure the error is about this one.
    if (static_cast<std::size_t>(length) >= kIcmpHeader &&
        (original[6] << 8 | original[7]) != sequence) {
        // An error for another sequence is dropped and echo_on keeps waiting. Fewer than 8 quoted
        // bytes cannot be checked and count as ours.
        return std::nullopt;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        const bool matches = v6 ? (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)
                                : (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR);
        if (!matches) {
            continue;
        }
        sock_extended_err error;
        // Copied out, since control is a plain byte array without the struct's alignment.
        std::memcpy(&error, CMSG_DATA(c), sizeof error);
        return fmt::format("{} (ICMP type {}, code {})",
                           IoError::from_os(static_cast<int>(error.ee_errno)).message(),
                           error.ee_type, error.ee_code);
    }
    return std::nullopt;
}

// Whether the received packet is the echo reply to this request.
bool is_our_reply(const std::uint8_t* packet, std::size_t length, IcmpSocketKind kind, bool v6,
                  std::uint16_t identifier, std::uint16_t sequence) {
    if (!v6 && kind == IcmpSocketKind::Raw) {
        // IPv4 raw sockets hand over the IP header too.
        if (length < 20) {
            return false;
        }
        // The low half of the first byte gives the header length in 4-byte words: 0x45 yields 5 *
        // 4 = 20. Options can make it longer, up to 60.
        const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
        if (header < 20 || length < header) {
            return false;
        }
        packet += header;
        length -= header;
    }
    if (length < kIcmpHeader) {
        return false;
    }
    const std::uint8_t reply_type = v6 ? kEchoReplyV6 : kEchoReplyV4;
    const auto got_identifier = static_cast<std::uint16_t>(packet[4] << 8 | packet[5]);
    const auto got_sequence = static_cast<std::uint16_t>(packet[6] << 8 | packet[7]);
    // Datagram sockets only receive replies to their own identifier, which the kernel sets.
    const bool identifier_ok = kind == IcmpSocketKind::Datagram || got_identifier == identifier;
    return packet[0] == reply_type && packet[1] == 0 && identifier_ok && got_sequence == sequence;
}

// The options go on before sending, so they hold for the request itself and an early error is
// queued. Packets that are not our reply are skipped and do not extend the deadline.
Result<std::uint32_t, std::string> echo_on(int fd, IcmpSocketKind kind, const IpAddress& address,
                                           const EchoOptions& options) {
    const Target target = make_target(address);
    if (auto set = set_options(fd, kind, target.v6, options); !set.ok()) {
        return fail(std::move(set).error());
    }
    const std::uint16_t identifier = raw_identifier();
    const std::uint16_t sequence = next_sequence();

    // Zeroed, so code and checksum are 0 when checksum runs.
    std::vector<std::uint8_t> request(kIcmpHeader);
    request[0] = target.v6 ? kEchoRequestV6 : kEchoRequestV4;
    request[4] = static_cast<std::uint8_t>(identifier >> 8);
    request[5] = static_cast<std::uint8_t>(identifier);
    request[6] = static_cast<std::uint8_t>(sequence >> 8);
    request[7] = static_cast<std::uint8_t>(sequence);
    request.insert(request.end(), options.payload.begin(), options.payload.end());
    if (!target.v6) {
        // ICMPv6 checksums cover a pseudo-header; the kernel fills those in.
        const std::uint16_t sum = checksum(request.data(), request.size());
        request[2] = static_cast<std::uint8_t>(sum >> 8);
        request[3] = static_cast<std::uint8_t>(sum);
    }

    const auto sent_at = Clock::now();
    const auto deadline = sent_at + options.timeout;
    if (::sendto(fd, request.data(), request.size(), 0,
                 reinterpret_cast<const sockaddr*>(&target.address), target.length) < 0) {
        return fail(os_error("send", errno));
    }

    std::uint8_t packet[2048];
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return fail(fmt::format("no reply within {} ms", options.timeout.count()));
        }
        // Rounded up: 0.4 ms left becomes 1, where rounding down would give poll a wait of 0 and
        // spin until the deadline.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(os_error("wait", errno));
        }
        if (ready == 0) {
            continue;  // the deadline check above ends the wait
        }
        // Errors come before replies, so a report that the host is unreachable ends the wait at
        // once rather than at the deadline.
        if ((p.revents & POLLERR) != 0) {
            if (auto error = queued_error(fd, target.v6, sequence)) {
                return fail(std::move(*error));
            }
        }
        if ((p.revents & POLLIN) == 0) {
            continue;
        }
        sockaddr_storage from{};
        socklen_t from_length = sizeof from;
        // MSG_DONTWAIT because a packet poll announced may be gone by now, for example after a bad
        // checksum; blocking here could outlast the deadline.
        const ssize_t received = ::recvfrom(fd, packet, sizeof packet, MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&from), &from_length);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            return fail(os_error("receive", errno));
        }
        if (same_source(target, from) && is_our_reply(packet, static_cast<std::size_t>(received),
                                                      kind, target.v6, identifier, sequence)) {
            // Rounded down, so a reply in under 1 ms gives 0, which is a success.
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent_at);
            return static_cast<std::uint32_t>(elapsed.count());
        }
    }
}

// The error is the bare errno, so icmp_echo can test it for missing permission.
Result<int, int> open_socket(IcmpSocketKind kind, bool v6) {
    const int type = kind == IcmpSocketKind::Datagram ? SOCK_DGRAM : SOCK_RAW;
    const int protocol = v6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        return fail(errno);
    }
    return fd;
}

}  // namespace

// There is no fallback: if this kind is denied, the caller gets that error.
Result<std::uint32_t, std::string> icmp_echo_over(IcmpSocketKind kind, const IpAddress& address,
                                                  const EchoOptions& options) {
    const auto fd = open_socket(kind, std::holds_alternative<Ipv6Address>(address));
    if (!fd.ok()) {
        return fail(os_error("open ICMP socket", fd.error()));
    }
    const Socket socket(fd.value());
    return echo_on(socket.fd(), kind, address, options);
}

Result<std::uint32_t, std::string> icmp_echo(const IpAddress& address, const EchoOptions& options) {
    const bool v6 = std::holds_alternative<Ipv6Address>(address);
    // Datagram sockets where the system grants them to our group, raw ones otherwise.
    auto fd = open_socket(IcmpSocketKind::Datagram, v6);
    IcmpSocketKind kind = IcmpSocketKind::Datagram;
    // Only missing permission leads to a raw socket; other errors, such as no IPv6 support, are
    // reported as they are. When both kinds are denied, the raw socket's error is the one shown.
    if (!fd.ok() && (fd.error() == EACCES || fd.error() == EPERM)) {
        fd = open_socket(IcmpSocketKind::Raw, v6);
        kind = IcmpSocketKind::Raw;
    }
    if (!fd.ok()) {
        return fail(os_error("open ICMP socket", fd.error()));
    }
    const Socket socket(fd.value());
    return echo_on(socket.fd(), kind, address, options);
}

}  // namespace mirvak::platform
