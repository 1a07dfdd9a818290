#pragma once
// A file-system path as UTF-8 text for documents and logs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvak::platform {

// The path as UTF-8; whatever is not valid Unicode becomes U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

// The path as UTF-8, or nothing when it is not valid Unicode.
std::optional<std::string> path_text(const std::filesystem::path& path);

// The path a UTF-8 text names. A path made straight from a narrow string reads it
// in the C library's code page on Windows, which turns any letter outside ASCII
// into other letters.
std::filesystem::path path_from_text(std::string_view text);

// The path's text one piece at a time: a Unicode scalar value, or a piece that
// is not valid Unicode: a byte on Linux (`raw_byte`), an unpaired surrogate on
// Windows (its code in `value`).
struct PathUnit {
    char32_t value = 0;
    bool raw_byte = false;
};
std::vector<PathUnit> path_units(const std::filesystem::path& path);

}  // namespace mirvak::platform
