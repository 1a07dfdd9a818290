#pragma once
// Decoding text in a named encoding with the system's converters.

#include <string>
#include <string_view>

namespace mirvak::platform {

// The bytes in the encoding named as the Encoding Standard names it ("UTF-8",
// "windows-1251", "Shift_JIS", "UTF-16LE", ...) as UTF-8 text: every malformed
// or unmapped sequence becomes U+FFFD. An encoding the system has no converter
// for is read as UTF-8.
std::string decode_to_utf8(std::string_view encoding, std::string_view bytes);

// Whether the system has a converter of its own for the encoding (rather than
// reading it as UTF-8).
bool can_decode(std::string_view encoding);

}  // namespace mirvak::platform
