/*
 * Sends real ICMP echoes over raw and datagram sockets and checks replies, packet fields, timeouts
 * and routing errors. Each test body runs on a thread with its own network namespace, so it can
 * change kernel settings without touching the host. Datagram sockets work there only after
 * ping_group_range has been widened, so that write comes before their use. Without root, or when
 * the namespace cannot be set up, the tests are skipped.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/linux/icmp_socket.hpp"

namespace mirvak::platform {
namespace {

using namespace std::chrono_literals;

// Payload, timeout, time to live and don't-fragment; RequestCarriesTheSettings looks for all but
// the timeout in the packet.
const EchoOptions kOptions{{0x01, 0x02, 0x03, 0x04}, 1000ms, 128, true};
const IpAddress kLoopback4 = Ipv4Address{127, 0, 0, 1};
// The IPv6 loopback ::1 is fifteen zero bytes followed by a one.
const IpAddress kLoopback6 = [] {
    Ipv6Address a{};
    a[15] = 1;
    return IpAddress(a);
}();

// The flush matters: the kernel can reject a value when it is written, and without the flush the
// stream would still look good at the return.
bool write_sysctl(const char* path, const char* value) {
    std::ofstream file(path);
    file << value;
    file.flush();
    return static_cast<bool>(file);
}

// Runs the body on a thread of its own inside a fresh network namespace with
// the loopback device up; the namespace ends with the thread. Network sysctls
// written from that thread apply to that namespace only.
std::string in_fresh_namespace(const std::function<void()>& body) {
    // Written by the worker and read after the join, so it needs no lock. Empty means that the
    // body was run, not that its checks passed.
    std::string problem;
    std::thread worker([&] {
        // Moves only the calling thread to the new namespace, which is why a separate thread is
        // used.
        if (::unshare(CLONE_NEWNET) != 0) {
            problem = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return;
        }
        // Opened after unshare, because a socket belongs to the namespace it was created in. Its
        // type is of no matter: it only carries the ioctl calls.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        // Reads the current flags, adds IFF_UP and writes them back, so the other flags are kept.
        // The chain stops at the first step that fails.
        const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                        (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
        if (fd >= 0) {
            ::close(fd);
        }
        if (!up) {
            problem = "cannot bring up lo in the new namespace";
            return;
        }
        body();
    });
    worker.join();
    return problem;
}

// A macro, because GTEST_SKIP returns from the function it stands in, which has to be the test
// itself. It takes variable arguments since commas in a lambda's body would otherwise split it
// into several.
#define IN_FRESH_NAMESPACE(...)                                         \
    do {                                                                \
        if (::geteuid() != 0) {                                         \
            GTEST_SKIP() << "needs root to create a network namespace"; \
        }                                                               \
        const std::string problem = in_fresh_namespace(__VA_ARGS__);    \
        if (!problem.empty()) {                                         \
            GTEST_SKIP() << problem;                                    \
        }                                                               \
    } while (false)

TEST(IcmpEcho, BothSocketKindsAnswerOnLoopback) {
    IN_FRESH_NAMESPACE([] {
        // A new namespace grants datagram sockets to nobody: raw ones must carry the echo.
        for (const auto& address : {kLoopback4, kLoopback6}) {
            const auto datagram = icmp_echo_over(IcmpSocketKind::Datagram, address, kOptions);
            ASSERT_FALSE(datagram.ok());
            EXPECT_NE(datagram.error().find("open ICMP socket"), std::string::npos);
            const auto raw = icmp_echo_over(IcmpSocketKind::Raw, address, kOptions);
            EXPECT_TRUE(raw.ok()) << raw.error();
            // Here the kind of socket is left to icmp_echo. Datagram ones are still refused at
            // this point, so success means that it used a raw one.
            const auto chosen = icmp_echo(address, kOptions);
            EXPECT_TRUE(chosen.ok()) << chosen.error();
            EXPECT_LT(chosen.value(), 1000u);
        }
        // Admits every group id in the range. The setting lives under ipv4 but governs IPv6 echo
        // sockets as well, as the loop below relies on.
        ASSERT_TRUE(write_sysctl("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"));
        for (const auto& address : {kLoopback4, kLoopback6}) {
            const auto datagram = icmp_echo_over(IcmpSocketKind::Datagram, address, kOptions);
            EXPECT_TRUE(datagram.ok()) << datagram.error();
        }
    });
}

TEST(IcmpEcho, RequestCarriesTheSettings) {
    IN_FRESH_NAMESPACE([] {
        // A raw socket sees the request as it arrives on loopback, IP header included.
        const int sniffer = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        // Opened before any echo is sent, so that the requests queue up here until they are read.
        ASSERT_GE(sniffer, 0);
        for (const auto kind : {IcmpSocketKind::Raw, IcmpSocketKind::Datagram}) {
            SCOPED_TRACE(kind == IcmpSocketKind::Raw ? "raw" : "datagram");
            if (kind == IcmpSocketKind::Datagram) {
                ASSERT_TRUE(write_sysctl("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"));
            }
            ASSERT_TRUE(icmp_echo_over(kind, kLoopback4, kOptions).ok());
            bool seen = false;
            std::uint8_t packet[256];
            // Loopback delivers both request and reply to this socket. The first round stops at
            // its request, so its reply may still be queued when the second round starts; the loop
            // skips it.
            while (!seen) {
                pollfd p{sniffer, POLLIN, 0};
                ASSERT_EQ(::poll(&p, 1, 1000), 1) << "no request seen";
                const ssize_t n = ::recv(sniffer, packet, sizeof packet, 0);
                // The least an echo can take: 20 bytes of IP header and 8 of ICMP header.
                ASSERT_GE(n, 28);
                // The low four bits count the header in 32-bit words: a first byte of 0x45 gives 5
                // * 4 = 20 bytes.
                const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
                // ICMP type 8 is an echo request; a reply has type 0.
                if (packet[header] != 8) {
                    continue;  // the reply
                }
                seen = true;
                EXPECT_EQ(packet[8], 128);          // time to live
                EXPECT_EQ(packet[6] & 0x40, 0x40);  // don't fragment
                EXPECT_EQ(packet[1], 0);            // type of service
                EXPECT_EQ(header, 20u);             // no IP options
                // 20 + 8 + 4 = 32 bytes: both headers and the four payload bytes, with no padding.
                EXPECT_EQ(static_cast<std::size_t>(n), header + 8 + 4);
                EXPECT_EQ(std::memcmp(packet + header + 8, "\x01\x02\x03\x04", 4), 0);
            }
        }
        ::close(sniffer);
    });
}

TEST(IcmpEcho, UnansweredRequestEndsAtTheTimeout) {
    IN_FRESH_NAMESPACE([] {
        // The kernel now drops echo requests of both families, so a sent request can end only by
        // its timeout.
        ASSERT_TRUE(write_sysctl("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"));
        ASSERT_TRUE(write_sysctl("/proc/sys/net/ipv6/icmp/echo_ignore_all", "1"));
        ASSERT_TRUE(write_sysctl("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"));
        for (const auto kind : {IcmpSocketKind::Raw, IcmpSocketKind::Datagram}) {
            for (const auto& address : {kLoopback4, kLoopback6}) {
                const auto started = std::chrono::steady_clock::now();
                const auto result = icmp_echo_over(kind, address, kOptions);
                const auto took = std::chrono::steady_clock::now() - started;
                ASSERT_FALSE(result.ok());
                EXPECT_EQ(result.error(), "no reply within 1000 ms");
                // The lower bound catches giving up early; the upper one leaves room for a slow
                // machine.
                EXPECT_GE(took, 1000ms);
                EXPECT_LT(took, 3s);
            }
        }
    });
}

TEST(IcmpEcho, AddressWithoutRouteFailsAtOnce) {
    IN_FRESH_NAMESPACE([] {
        ASSERT_TRUE(write_sysctl("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"));
        // Only loopback exists here: nothing routes to other addresses.
        const IpAddress nowhere = Ipv4Address{198, 18, 7, 7};
        for (const auto kind : {IcmpSocketKind::Raw, IcmpSocketKind::Datagram}) {
            const auto started = std::chrono::steady_clock::now();
            const auto result = icmp_echo_over(kind, nowhere, kOptions);
            ASSERT_FALSE(result.ok());
            // The error comes from sending, so the socket itself must have opened; that is why the
            // group range is widened first.
            EXPECT_TRUE(result.error().starts_with("send: Network is unreachable"))
                << result.error();
            // Well under the 1000 ms timeout, which shows that a failed send is reported without
            // waiting for a reply.
            EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
        }
    });
}

}  // namespace
}  // namespace mirvak::platform
