#pragma once
// Builds icon images and .ico files byte by byte, so that tests know every pixel.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/png.hpp"

namespace mirvak::testing {

using Bytes = std::vector<std::uint8_t>;

struct IconEntry {
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t bit_count;
    Bytes data;  // a DIB with its AND mask, or PNG bytes
};

inline void put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// A BGRA picture, rows top first, of the given size filled by a function of (x, y).
template <class F>
Bytes make_bgra(std::uint32_t w, std::uint32_t h, F colour) {
    Bytes px;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t c = colour(x, y);  // 0xAARRGGBB
            px.push_back(static_cast<std::uint8_t>(c));
            px.push_back(static_cast<std::uint8_t>(c >> 8));
            px.push_back(static_cast<std::uint8_t>(c >> 16));
            px.push_back(static_cast<std::uint8_t>(c >> 24));
        }
    }
    return px;
}

// An icon DIB: header with doubled height, palette, colour rows bottom first and an
// AND mask (all bits set: "transparent", which the colour bitmap ignores).
// `bgra` holds top-first BGRA; 24-bit drops alpha; 8-bit uses `palette` indices
// taken from the blue byte.
inline Bytes make_dib(std::uint32_t w, std::uint32_t h, std::uint16_t bits, const Bytes& bgra,
                      const std::vector<std::uint32_t>& palette = {}) {
    Bytes out;
    put32(out, 40);
    put32(out, w);
    put32(out, h * 2);
    put16(out, 1);
    put16(out, bits);
    put32(out, 0);  // BI_RGB
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(palette.size()));
    put32(out, 0);
    for (const std::uint32_t c : palette) {
        put32(out, c & 0xffffff);
    }
    const std::size_t stride = (std::size_t{w} * bits + 31) / 32 * 4;
    for (std::uint32_t row = h; row-- > 0;) {
        Bytes line;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = bgra.data() + (std::size_t{row} * w + x) * 4;
            if (bits == 32) {
                line.insert(line.end(), p, p + 4);
            } else if (bits == 24) {
                line.insert(line.end(), p, p + 3);
            } else if (bits == 8) {
                line.push_back(p[0]);
            } else if (bits == 1) {
                if (x % 8 == 0) {
                    line.push_back(0);
                }
                line.back() |= static_cast<std::uint8_t>((p[0] & 1) << (7 - x % 8));
            }
        }
        line.resize(stride, 0);
        out.insert(out.end(), line.begin(), line.end());
    }
    const std::size_t mask_stride = (std::size_t{w} + 31) / 32 * 4;
    out.insert(out.end(), mask_stride * h, 0xff);
    return out;
}

// A PNG entry from top-first BGRA.
inline Bytes make_png(std::uint32_t w, std::uint32_t h, Bytes bgra) {
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        std::swap(bgra[i], bgra[i + 2]);
    }
    return *platform::png_encode_rgba(w, h, bgra);
}

inline Bytes make_ico(const std::vector<IconEntry>& entries) {
    Bytes out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
    for (const auto& e : entries) {
        out.push_back(static_cast<std::uint8_t>(e.width >= 256 ? 0 : e.width));
        out.push_back(static_cast<std::uint8_t>(e.height >= 256 ? 0 : e.height));
        out.push_back(0);
        out.push_back(0);
        put16(out, 1);
        put16(out, e.bit_count);
        put32(out, static_cast<std::uint32_t>(e.data.size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(e.data.size());
    }
    for (const auto& e : entries) {
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    return out;
}

}  // namespace mirvak::testing
