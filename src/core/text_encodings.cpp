/*
 * Converts body bytes to UTF-8 one unit at a time, through a table lookup or by assembling UTF-16
 * units, and leaves the encoding of each code point to append_utf8.
 */
#include "core/text_encodings.hpp"

#include "core/utf8.hpp"

namespace mirvak {

std::string decode_single_byte(const SingleByteTable& table, std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // The cast matters where char is signed: byte 0xE0 would otherwise become a negative
        // index.
        append_utf8(out, table[static_cast<unsigned char>(c)]);
    }
    return out;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
    const auto unit_at = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t unit = unit_at(i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t next = unit_at(i + 2);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                i += 2;
                continue;
            }
        }
        // Only this unit is replaced; the one after it is decoded afresh in the next round.
        append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
    if (i < bytes.size()) {
        append_utf8(out, 0xFFFD);
    }
    return out;
}

}  // namespace mirvak
