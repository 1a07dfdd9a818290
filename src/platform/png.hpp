#pragma once
// PNG in memory: 8-bit RGBA pictures to PNG bytes and back.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mirvak::platform {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // rows top first, 4 bytes per pixel: R, G, B, A
};

// Nothing when the sizes do not match the pixels or the encoder fails.
std::optional<std::vector<std::uint8_t>> png_encode_rgba(std::uint32_t width, std::uint32_t height,
                                                         std::span<const std::uint8_t> pixels);

// Any PNG the library reads, converted to 8-bit RGBA; nothing for broken data.
std::optional<RgbaImage> png_decode_rgba(std::span<const std::uint8_t> bytes);

}  // namespace mirvak::platform
