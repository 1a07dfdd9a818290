/*
 * Converts between PNG bytes and 8-bit RGBA pixels in memory through libpng's simplified API. Both
 * directions return nothing on failure, and pixel rows are packed from top to bottom without
 * padding.
 */
#include "platform/png.hpp"

#include <png.h>

#include <cstring>

namespace mirvak::platform {

namespace {

// Pictures larger than this are refused when decoding (icons are at most 256 x 256).
constexpr std::uint32_t kMaxDecodedSide = 4096;

}  // namespace

std::optional<std::vector<std::uint8_t>> png_encode_rgba(std::uint32_t width, std::uint32_t height,
                                                         std::span<const std::uint8_t> pixels) {
    // Four bytes a pixel, so 2 x 3 needs exactly 24; libpng is given no buffer length and relies
    // on this check.
    if (width == 0 || height == 0 ||
        pixels.size() != static_cast<std::size_t>(width) * height * 4) {
        return std::nullopt;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;

    png_alloc_size_t size = 0;
    // The first call measures, the second writes.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr) ||
        size == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    // The second call sets size to the bytes really written.
    bytes.resize(size);
    return bytes;
}

std::optional<RgbaImage> png_decode_rgba(std::span<const std::uint8_t> bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    // Checked from the header before any pixel memory is reserved, which bounds the buffer to 4096
    // x 4096 x 4 bytes, or 64 MiB.
    if (image.width == 0 || image.height == 0 || image.width > kMaxDecodedSide ||
        image.height > kMaxDecodedSide) {
        png_image_free(&image);
        return std::nullopt;
    }
    // Must follow the header read, which fills in the file's own format, and precede
    // PNG_IMAGE_SIZE, which computes from this field. libpng then converts grey, palette or 16-bit
    // files to RGBA.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // Straight (not premultiplied) alpha, as the file holds it.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

}  // namespace mirvak::platform
