/*
 * Validates, repairs, trims, measures and converts UTF-8 text. Validation, lossy decoding,
 * trimming and the UTF-16 conversion all step through the text with sequence_length, which accepts
 * only well-formed sequences, and pass what it accepts to decode where they need the code point.
 * The two shortening functions look at lead bytes alone and so rely on text that is already valid.
 * append_utf8 goes the other way, from code point to bytes.
 */
#include "core/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mirvak {

namespace {

// Length of the valid UTF-8 sequence at the start of `rest`, or 0 when the bytes
// there are not one. `invalid_length` then holds how many bytes form the maximal
// invalid prefix (at least 1), the unit that lossy decoding replaces, and
// `cut_off` whether that prefix is a well-formed start the text ends inside.
std::size_t sequence_length(std::string_view rest, std::size_t* invalid_length = nullptr,
                            bool* cut_off = nullptr) {
    // The first byte is read without a size check, so rest must not be empty; callers test for
    // that.
    const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
    const std::size_t size = rest.size();
    const unsigned char c = p[0];
    if (c < 0x80) {
        return 1;
    }
    // low and high bound the second byte only. After E0 and F0 the raised minimum rejects overlong
    // forms, after ED the lowered maximum rejects surrogates, and after F4 it rejects code points
    // above U+10FFFF.
    std::size_t extra;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        if (c == 0xE0) {
            low = 0xA0;
        }
        if (c == 0xED) {
            high = 0x9F;
        }
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        if (c == 0xF0) {
            low = 0x90;
        }
        if (c == 0xF4) {
            high = 0x8F;
        }
    } else {
        // C0, C1, F5 to FF and stray continuation bytes end here. cut_off is not written on this
        // path, so the caller must set it to false beforehand.
        if (invalid_length != nullptr) {
            *invalid_length = 1;
        }
        return 0;
    }
    // i ends as the number of bytes that fit. For E2 82 at the end of the text it stops at 2,
    // giving an invalid length of 2 and cut_off true; for E2 82 41 the length is also 2, but
    // cut_off is false and the 41 is read again as "A".
    std::size_t i = 1;
    for (; i <= extra; ++i) {
        if (i >= size) {
            break;
        }
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (p[i] < lo || p[i] > hi) {
            break;
        }
    }
    if (i == extra + 1) {
        return extra + 1;
    }
    if (invalid_length != nullptr) {
        *invalid_length = i;
    }
    if (cut_off != nullptr) {
        *cut_off = i >= size;
    }
    return 0;
}

// Does no checking: seq must be exactly one sequence that sequence_length has accepted.
char32_t decode(std::string_view seq) {
    const auto* p = reinterpret_cast<const unsigned char*>(seq.data());
    switch (seq.size()) {
        case 1:
            return p[0];
        case 2:
            return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        case 3:
            return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        default:
            return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
                   (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    }
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Byte length of the white-space character ending at `end`, or 0.
std::size_t trailing_space_length(std::string_view text) {
    // A character is at most four bytes; find where the last one starts.
    for (std::size_t len = 1; len <= 4 && len <= text.size(); ++len) {
        const auto tail = text.substr(text.size() - len);
        if ((static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) {
            continue;  // continuation byte: the character starts further back
        }
        // The length must match as well: in "a" followed by a stray 80, the tail of two bytes
        // starts with a valid sequence of one, so nothing is trimmed.
        if (sequence_length(tail) == len && is_unicode_space(decode(tail))) {
            return len;
        }
        return 0;
    }
    return 0;
}

}  // namespace

std::optional<Utf8Fault> find_utf8_fault(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of ASCII, the bulk of JSON, eight bytes at a time.
        std::uint64_t word = 0;
        if (i + sizeof word <= text.size()) {
            std::memcpy(&word, text.data() + i, sizeof word);
            // The mask picks the top bit of each byte, which is clear for ASCII, so the test works
            // in either byte order. A word with any other byte falls through to a single sequence,
            // after which the fast path is tried again.
            if ((word & 0x8080808080808080u) == 0) {
                i += sizeof word;
                continue;
            }
        }
        std::size_t invalid = 0;
        bool cut_off = false;
        const std::size_t len = sequence_length(text.substr(i), &invalid, &cut_off);
        if (len == 0) {
            return Utf8Fault{i, cut_off};
        }
        i += len;
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view text) {
    return !find_utf8_fault(text).has_value();
}

std::size_t utf8_sequence_length(std::string_view rest) {
    return rest.empty() ? 0 : sequence_length(rest);
}

// Trims the front, then the back. Either side stops at the first malformed byte, which is kept.
std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t len = sequence_length(text);
        if (len == 0 || !is_unicode_space(decode(text.substr(0, len)))) {
            break;
        }
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        const std::size_t len = trailing_space_length(text);
        if (len == 0) {
            break;
        }
        text.remove_suffix(len);
    }
    return text;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t invalid = 0;
        const std::size_t len = sequence_length(bytes, &invalid);
        if (len != 0) {
            out.append(bytes.substr(0, len));
            bytes.remove_prefix(len);
        } else {
            out.append("\xEF\xBF\xBD");
            // invalid is at least 1, so the loop always advances. A cut-off E2 82 becomes one
            // U+FFFD, not two.
            bytes.remove_prefix(invalid);
        }
    }
    return out;
}

std::string utf16le_bytes(std::string_view text) {
    std::string out;
    // Enough for any input: a byte of ASCII or a malformed byte makes two bytes, and longer
    // sequences make fewer per byte.
    out.reserve(text.size() * 2);
    const auto put = [&out](char32_t unit) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>((unit >> 8) & 0xFF));
    };
    while (!text.empty()) {
        std::size_t invalid = 0;
        const std::size_t len = sequence_length(text, &invalid);
        char32_t c = 0xFFFD;
        if (len != 0) {
            c = decode(text.substr(0, len));
            text.remove_prefix(len);
        } else {
            text.remove_prefix(invalid);
        }
        // U+1F600 leaves 0xF600, which splits into D83D and DE00 and is written as 3D D8 00 DE.
        if (c >= 0x10000) {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

// Cuts only between characters, so a surrogate pair is never split: "a" followed by U+1F600 needs
// three units, and with a limit of 2 only "a" remains.
std::string_view truncate_utf16_units(std::string_view text, std::size_t units) {
    std::size_t used = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const std::size_t needed = length == 4 ? 2 : 1;  // a surrogate pair in UTF-16
        if (used + needed > units) {
            break;
        }
        used += needed;
        at += length;
    }
    return text.substr(0, at);
}

std::string shorten_for_display(std::string text, std::size_t units) {
    static constexpr std::string_view kMark = "\xe2\x80\xa6";  // "…", one unit
    // Zero units returns the text unchanged, which also keeps units - 1 below from wrapping
    // around. An equal size means that nothing had to be cut.
    if (units == 0 || truncate_utf16_units(text, units).size() == text.size()) {
        return text;
    }
    // One unit is reserved for the mark, so "abcdef" with a limit of 4 becomes "abc…".
    text.resize(truncate_utf16_units(text, units - 1).size());
    text += kMark;
    return text;
}

// Picks the shortest form by range: U+20AC takes the three-byte branch and gives E2 82 AC.
// Surrogates are not filtered here, so callers replace them first, as decode_utf16 does.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace mirvak
