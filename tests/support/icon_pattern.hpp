#pragma once
// The pixels of the icon files that tests/fixtures/icons/make_icons.py writes, as a
// 32-bit 32 x 32 bitmap read hands them back (bottom row first, blue, green, red,
// fourth byte).

#include "platform/icon.hpp"

namespace mirvak::testing {

inline platform::IconPixels icon_pattern_pixels(bool with_alpha) {
    platform::IconPixels pixels{};
    for (std::uint32_t y = 0; y < platform::kIconSide; ++y) {
        for (std::uint32_t x = 0; x < platform::kIconSide; ++x) {
            std::uint8_t* p =
                pixels.data() + ((platform::kIconSide - 1 - y) * platform::kIconSide + x) * 4;
            p[0] = static_cast<std::uint8_t>((x ^ y) * 3);
            p[1] = static_cast<std::uint8_t>(y * 5);
            p[2] = static_cast<std::uint8_t>(x * 7);
            p[3] = with_alpha ? static_cast<std::uint8_t>(x * 8 + y) : 0;
        }
    }
    return pixels;
}

}  // namespace mirvak::testing
