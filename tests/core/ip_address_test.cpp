/*
 * Fixes which literals parse_ip_address takes and which it refuses. Accepted texts are compared
 * with addresses built byte by byte, and refused ones must give one and the same error text. Only
 * the bare address counts: ports, brackets, zone suffixes and surrounding space are refused.
 */
#include "core/ip_address.hpp"

#include <gtest/gtest.h>

namespace mirvak {
namespace {

// Writes each group high byte first, so 0x2001 becomes 0x20, 0x01. Groups left out at the end stay
// zero, which makes v6({}) the address "::". Pass at most eight groups, as the index is not
// checked.
Ipv6Address v6(std::initializer_list<std::uint16_t> groups) {
    Ipv6Address a{};
    std::size_t i = 0;
    for (const auto g : groups) {
        a[i++] = static_cast<std::uint8_t>(g >> 8);
        a[i++] = static_cast<std::uint8_t>(g);
    }
    return a;
}

TEST(IpAddress, AcceptsStandardLiterals) {
    const std::pair<const char*, IpAddress> cases[] = {
        {"127.0.0.1", Ipv4Address{127, 0, 0, 1}},
        {"0.0.0.0", Ipv4Address{0, 0, 0, 0}},
        {"255.255.255.255", Ipv4Address{255, 255, 255, 255}},
        {"8.8.8.8", Ipv4Address{8, 8, 8, 8}},
        {"::1", v6({0, 0, 0, 0, 0, 0, 0, 1})},
        {"::", v6({})},
        {"2001:DB8::8:800:200C:417A", v6({0x2001, 0xdb8, 0, 0, 0x8, 0x800, 0x200c, 0x417a})},
        {"1:2:3:4:5:6:7:8", v6({1, 2, 3, 4, 5, 6, 7, 8})},
        {"1:2:3:4:5:6:7::", v6({1, 2, 3, 4, 5, 6, 7, 0})},
        {"::2:3:4:5:6:7:8", v6({0, 2, 3, 4, 5, 6, 7, 8})},
        {"0001:0002::0008", v6({1, 2, 0, 0, 0, 0, 0, 8})},
        {"::ffff:192.0.2.128", v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0280})},
        {"1:2:3:4:5:6:1.2.3.4", v6({1, 2, 3, 4, 5, 6, 0x0102, 0x0304})},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = parse_ip_address(text);
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        EXPECT_EQ(parsed.value(), expected);
    }
}

TEST(IpAddress, RefusesEverythingElse) {
    const char* cases[] = {
        "",
        " 127.0.0.1",
        "127.0.0.1 ",
        "localhost",
        "example.com",
        "01.2.3.4",
        "1.2.3.04",
        "256.1.1.1",
        "1.2.3",
        "1.2.3.4.5",
        "1..2.3",
        "1.2.3.4:80",
        "[::1]",
        "[::1]:443",
        "::1%lo",
        "fe80::1%1",
        "1:2:3:4:5:6:7:8:9",
        "1:2:3:4:5:6:7:8::",
        ":::",
        "1::2::3",
        "12345::",
        "::g",
        "1:2:3:4:5:6:7:1.2.3.4",
        "1.2.3.4::",
        "::1.2.3",
        "0x7f.0.0.1",
        "+1.2.3.4",
        "1.2.3.4\n",
        "\xef\xbc\x91.2.3.4",  // a full-width digit
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const auto parsed = parse_ip_address(text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error(), "invalid IP address syntax");
    }
}

}  // namespace
}  // namespace mirvak
