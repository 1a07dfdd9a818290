/*
 * Sends an echo to the machine's own IPv4 and IPv6 addresses and expects an answer within the
 * bound. Where the system lacks the IPv6 call, the test accepts one exact error text and skips;
 * any other failure still fails.
 */
#include "platform/icmp.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include "core/error.hpp"

namespace mirvak::platform {
namespace {

EchoOptions options() {
    return {{0x01, 0x02, 0x03, 0x04}, std::chrono::milliseconds(1000), 128, true};
}

TEST(WinIcmp, EchoToTheIpv4LoopbackIsAnswered) {
    // Dereferenced unchecked, as the address is a fixed, well-formed literal.
    const auto rtt = icmp_echo(*parse_ip_address("127.0.0.1"), options());
    ASSERT_TRUE(rtt) << rtt.error();
    EXPECT_LT(*rtt, 1000u);
}

TEST(WinIcmp, EchoToTheIpv6LoopbackIsAnsweredOrItsFailureNamed) {
    const auto rtt = icmp_echo(*parse_ip_address("::1"), options());
    const auto not_implemented =
        "Icmp6CreateFile: " + IoError::from_os(ERROR_CALL_NOT_IMPLEMENTED).display();
    if (!rtt && rtt.error() == not_implemented) {
        // Wine has no ICMPv6 echo handle; the failure still comes back as a text.
        GTEST_SKIP() << "this system does not implement Icmp6CreateFile";
    }
    ASSERT_TRUE(rtt) << rtt.error();
    EXPECT_LT(*rtt, 1000u);
}

}  // namespace
}  // namespace mirvak::platform
