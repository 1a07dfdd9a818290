#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirvak {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Where strict UTF-8 stops: the byte index at which the first invalid sequence
// starts, and whether it is a well-formed start cut off by the end of the text.
struct Utf8Fault {
    std::size_t index = 0;
    bool incomplete = false;
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view text);

// Length of the well-formed sequence at the start of `rest` (1 to 4), or 0.
std::size_t utf8_sequence_length(std::string_view rest);

// The text without Unicode white space (the White_Space property) at either end.
// Bytes that are not valid UTF-8 count as non-space.
std::string_view trim_unicode_space(std::string_view text);

// True when the text is empty after trim_unicode_space.
inline bool is_blank(std::string_view text) {
    return trim_unicode_space(text).empty();
}

// Appends the code point's UTF-8 bytes (a surrogate is written as it is given).
void append_utf8(std::string& out, char32_t cp);

// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text as UTF-16 code units, each written low byte first (UTF-16LE, no byte-order
// mark); each maximal invalid sequence becomes U+FFFD.
std::string utf16le_bytes(std::string_view text);

// Valid UTF-8 cut after `units` UTF-16 code units, never inside a character.
std::string_view truncate_utf16_units(std::string_view text, std::size_t units);

// Valid UTF-8 for showing: when longer than `units` UTF-16 code units, cut
// there and marked with a trailing "…" (within the units).
std::string shorten_for_display(std::string text, std::size_t units);

}  // namespace mirvak
