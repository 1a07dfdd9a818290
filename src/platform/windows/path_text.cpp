/*
 * Converts between Windows paths, held as UTF-16, and UTF-8 text, and splits a path into code
 * points. Of the two conversions to text, one gives a string for every path and the other can
 * answer nullopt.
 */
#include "platform/path_text.hpp"

#include "platform/windows/wide.hpp"

namespace mirvak::platform {

std::string path_text_lossy(const std::filesystem::path& path) {
    return windows::to_utf8_lossy(path.native());
}

std::optional<std::string> path_text(const std::filesystem::path& path) {
    return windows::to_utf8(path.native());
}

std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(windows::to_wide(text));
}

std::vector<PathUnit> path_units(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    std::vector<PathUnit> units;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(text[i]);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && i + 1 < text.size()) {
            const char32_t low = static_cast<char16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. The extra step of i then skips the low half.
                units.push_back({0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), false});
                ++i;
                continue;
            }
        }
        units.push_back({unit, false});  // an unpaired surrogate keeps its code
    }
    return units;
}

}  // namespace mirvak::platform
