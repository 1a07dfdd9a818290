/*
 * Checks that encoding RGBA pixels to PNG and decoding them again gives back the same size and the
 * same bytes, and that both directions refuse input they cannot use. The pictures come from one
 * arithmetic pattern, so the expected pixels need no stored files. Refusals are seen as results
 * without a value.
 */
#include "platform/png.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace mirvak::platform {
namespace {

// Rows run from the top, four bytes to a pixel, so the result holds 4 * width * height bytes. The
// casts keep the low eight bits: at x = 20 the first byte is 260 - 256 = 4. Alpha is only 0, 1 or
// 2.
std::vector<std::uint8_t> picture(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Straight alpha with colour under low alpha, which premultiplying would lose.
            pixels.insert(
                pixels.end(),
                {static_cast<std::uint8_t>(x * 13), static_cast<std::uint8_t>(y * 7),
                 static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>((x + y) % 3)});
        }
    }
    return pixels;
}

struct Size {
    std::uint32_t width;
    std::uint32_t height;
};

class PngRoundTrip : public ::testing::TestWithParam<Size> {};

TEST_P(PngRoundTrip, DecodesToTheEncodedPixels) {
    const auto [width, height] = GetParam();
    const auto pixels = picture(width, height);
    const auto bytes = png_encode_rgba(width, height, pixels);
    ASSERT_TRUE(bytes.has_value());
    const std::vector<std::uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Must stop the test on a short result, since std::equal would read past its end.
    ASSERT_GE(bytes->size(), signature.size());
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), bytes->begin()));
    const auto image = png_decode_rgba(*bytes);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, width);
    EXPECT_EQ(image->height, height);
    EXPECT_EQ(image->pixels, pixels);
}

// 1 x 1, an icon, and a picture whose data exceeds one 64 KiB deflate block.
INSTANTIATE_TEST_SUITE_P(Sizes, PngRoundTrip,
                         ::testing::Values(Size{1, 1}, Size{32, 32}, Size{200, 150}));

TEST(PngEncode, RefusesPixelsThatDoNotMatchTheSize) {
    const auto pixels = picture(4, 4);
    // A 4 x 4 picture has 64 bytes where 4 x 5 needs 80. In the 0 x 0 case the byte count does
    // match, so the size itself has to be refused.
    EXPECT_FALSE(png_encode_rgba(4, 5, pixels).has_value());
    EXPECT_FALSE(png_encode_rgba(0, 0, {}).has_value());
}

TEST(PngDecode, RefusesBrokenData) {
    auto bytes = *png_encode_rgba(8, 8, picture(8, 8));
    // The signature (8 bytes) and the header chunk (25) end at byte 33, so a cut at 40 leaves the
    // header whole and breaks off inside the next chunk's first fields.
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + 40);
    const std::vector<std::uint8_t> noise{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_FALSE(png_decode_rgba(cut).has_value());
    EXPECT_FALSE(png_decode_rgba(noise).has_value());
    EXPECT_FALSE(png_decode_rgba({}).has_value());
}

}  // namespace
}  // namespace mirvak::platform
