#pragma once
// The icon of an executable, library or icon file, as the system renders it at
// the large icon size.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace mirvak::platform {

constexpr std::uint32_t kIconSide = 32;

// 32 rows of 32 pixels, four bytes each (blue, green, red, fourth byte), bottom
// row first: what a 32-bit 32 x 32 bitmap read of the icon hands back. The
// fourth byte is the icon's alpha where it has one and 0 where it has none.
using IconPixels = std::array<std::uint8_t, kIconSide * kIconSide * 4>;

// The file's first icon at 32 x 32; nothing for a file without icons, a file
// that is no executable, library or icon file, and a path that cannot be read.
std::optional<IconPixels> file_icon_pixels(const std::string& path);

}  // namespace mirvak::platform
