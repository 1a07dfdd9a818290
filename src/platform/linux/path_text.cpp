/*
 * Converts between native paths, which on Linux are arbitrary bytes, and text. One direction to
 * text replaces what is not UTF-8, the other refuses it, and the split into units keeps each
 * undecodable byte with a mark.
 */
#include "platform/path_text.hpp"

#include "core/utf8.hpp"

namespace mirvak::platform {

std::string path_text_lossy(const std::filesystem::path& path) {
    return mirvak::utf8_lossy(path.native());
}

std::optional<std::string> path_text(const std::filesystem::path& path) {
    if (!mirvak::is_valid_utf8(path.native())) {
        return std::nullopt;
    }
    return path.native();
}

std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::vector<PathUnit> path_units(const std::filesystem::path& path) {
    const std::string& text = path.native();
    std::vector<PathUnit> units;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        // The length check comes first, so a sequence cut off at the end falls through to the raw
        // byte branch.
        if (length > 1 && i + length <= text.size() &&
            mirvak::is_valid_utf8(std::string_view(text).substr(i, length))) {
            // Strips the lead byte's length bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
            char32_t cp = c & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) {
                cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
            units.push_back({cp, false});
            i += length;
        } else if (length == 1) {
            units.push_back({c, false});
            ++i;
        } else {
            // Advances one byte only, so decoding can resume at the next character.
            units.push_back({c, true});
            ++i;
        }
    }
    return units;
}

}  // namespace mirvak::platform
