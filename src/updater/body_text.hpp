#pragma once
// Turning a reply body into text the way browsers do: the charset parameter of
// Content-Type picks the encoding by the WHATWG Encoding Standard's labels, a
// byte-order mark overrides it, and malformed input becomes U+FFFD.

#include <optional>
#include <string>
#include <string_view>

namespace mirvak::updater {

// The charset parameter of a Content-Type value, when the value holds only
// visible ASCII and tabs and parses as a media type; otherwise nothing.
std::optional<std::string> charset_parameter(std::string_view content_type);

// The encoding's name for a label (ASCII case-insensitive, surrounding ASCII
// white space ignored), or nothing for a label that names no encoding.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// Decodes bytes in the named encoding after byte-order-mark sniffing; UTF-8 out.
std::string decode_with_bom_sniffing(std::string_view encoding, std::string_view bytes);

// The whole rule for a reply: the Content-Type (if any) and the body bytes.
std::string decode_body_text(const std::optional<std::string>& content_type,
                             std::string_view bytes);

}  // namespace mirvak::updater
