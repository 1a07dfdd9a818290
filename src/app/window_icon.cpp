// The program's mark: a green padlock on a transparent ground, drawn at build
// time into raw RGBA pixels (4 x 4 samples a pixel for smooth edges).

#include "app/context.hpp"

namespace mirvak {

namespace {

constexpr bool in_round_rect(double x, double y, double left, double top, double right,
                             double bottom, double radius) {
    if (x < left || x > right || y < top || y > bottom) {
        return false;
    }
    const double cx = x < left + radius ? left + radius : (x > right - radius ? right - radius : x);
    const double cy = y < top + radius ? top + radius : (y > bottom - radius ? bottom - radius : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

constexpr bool in_mark(double x, double y) {
    // Shackle: a half ring above the body, with legs down into it.
    const double dx = x - 16.0;
    const double dy = y - 12.0;
    const double d2 = dx * dx + dy * dy;
    const bool ring = d2 <= 7.5 * 7.5 && d2 >= 4.5 * 4.5 && y <= 12.0;
    const bool legs = y > 12.0 && y < 16.0 && ((x >= 8.5 && x <= 11.5) || (x >= 20.5 && x <= 23.5));
    // Body with a keyhole cut out of it.
    const bool body = in_round_rect(x, y, 5.0, 15.0, 27.0, 30.0, 3.0);
    const double kx = x - 16.0;
    const double ky = y - 21.0;
    const bool keyhole =
        kx * kx + ky * ky <= 2.4 * 2.4 || (x >= 15.0 && x <= 17.0 && y >= 21.0 && y <= 26.0);
    return ring || legs || (body && !keyhole);
}

constexpr WindowIcon draw() {
    WindowIcon pixels{};
    constexpr int kSamples = 4;
    for (std::size_t row = 0; row < kWindowIconSide; ++row) {
        for (std::size_t col = 0; col < kWindowIconSide; ++col) {
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    covered += in_mark(double(col) + (sx + 0.5) / kSamples,
                                       double(row) + (sy + 0.5) / kSamples);
                }
            }
            const std::size_t at = (row * kWindowIconSide + col) * 4;
            // #39d98a, the accent green of the pages.
            pixels[at] = 0x39;
            pixels[at + 1] = 0xd9;
            pixels[at + 2] = 0x8a;
            pixels[at + 3] = static_cast<std::uint8_t>(covered * 255 / (kSamples * kSamples));
        }
    }
    return pixels;
}

constexpr WindowIcon kIcon = draw();

}  // namespace

const WindowIcon& window_icon() {
    return kIcon;
}

}  // namespace mirvak
