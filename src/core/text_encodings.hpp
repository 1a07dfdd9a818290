#pragma once
// Decoders for body-text encodings that need no system library: the
// single-byte code pages (tables taken from the Linux build's converters, so
// that both builds read every byte alike) and UTF-16. Malformed or unmapped
// input becomes U+FFFD; the output is UTF-8.

#include <array>
#include <string>
#include <string_view>

namespace mirvak {

// One code point per byte value; U+FFFD where the code page maps nothing.
using SingleByteTable = std::array<char16_t, 256>;

// The table of a single-byte encoding by its Encoding Standard name
// ("windows-1251", "KOI8-R", ...), or null for any other encoding.
const SingleByteTable* single_byte_table(std::string_view encoding);

std::string decode_single_byte(const SingleByteTable& table, std::string_view bytes);

// UTF-16 without byte-order-mark handling: each unpaired surrogate and a final
// odd byte become U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian);

}  // namespace mirvak
