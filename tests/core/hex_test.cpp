/*
 * Checks that hex_encode writes lower-case digits, high nibble first, and that hex_decode reverses
 * it, takes either case and refuses malformed text.
 */
#include "core/hex.hpp"

#include <gtest/gtest.h>

namespace mirvak {
namespace {

TEST(Hex, EncodesLowerCaseHighNibbleFirst) {
    // The explicit length is needed because the first byte is zero and would end a C string.
    EXPECT_EQ(hex_encode(std::string_view("\x00\x0f\xf0\xab\xff", 5)), "000ff0abff");
    EXPECT_EQ(hex_encode(std::string_view()), "");
}

TEST(Hex, DecodeRoundTripsAndRefusesMalformedText) {
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) {
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(hex_decode(hex_encode(all)), all);
    EXPECT_EQ(hex_decode("ABcd"), (std::vector<std::uint8_t>{0xab, 0xcd}));
    for (const char* bad : {"a", "abc", "0g", "g0", " 00", "0x00", "--"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(hex_decode(bad).has_value());
    }
}

}  // namespace
}  // namespace mirvak
