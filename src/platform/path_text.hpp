#pragma once
// A file-system path as UTF-8 text for documents and logs.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mirvak::platform {

// The path as UTF-8; whatever is not valid Unicode becomes U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

// The path as UTF-8, or nothing when it is not valid Unicode.
std::optional<std::string> path_text(const std::filesystem::path& path);

// The path's text one piece at a time: a Unicode scalar value, or a piece that
// is not valid Unicode: a byte on Linux (`raw_byte`), an unpaired surrogate on
// Windows (its code in `value`).
struct PathUnit {
    char32_t value = 0;
    bool raw_byte = false;
};
std::vector<PathUnit> path_units(const std::filesystem::path& path);

}  // namespace mirvak::platform
