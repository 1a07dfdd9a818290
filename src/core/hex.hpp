#pragma once
// Lower-case hexadecimal text of bytes, and back.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirvak {

namespace detail {

// Both digits of every byte value, so that encoding is one load per byte.
inline constexpr auto kHexPairs = [] {
    constexpr char kDigits[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (int b = 0; b < 256; ++b) {
        pairs[static_cast<std::size_t>(2 * b)] = kDigits[b >> 4];
        pairs[static_cast<std::size_t>(2 * b + 1)] = kDigits[b & 0x0f];
    }
    return pairs;
}();

// The value of every byte as a digit of either case; -1 for the rest.
inline constexpr auto kHexValues = [] {
    std::array<std::int8_t, 256> values{};
    for (int c = 0; c < 256; ++c) {
        values[static_cast<std::size_t>(c)] =
            c >= '0' && c <= '9'   ? static_cast<std::int8_t>(c - '0')
            : c >= 'a' && c <= 'f' ? static_cast<std::int8_t>(c - 'a' + 10)
            : c >= 'A' && c <= 'F' ? static_cast<std::int8_t>(c - 'A' + 10)
                                   : std::int8_t{-1};
    }
    return values;
}();

}  // namespace detail

// Writes 2 * bytes.size() lower-case digits to `out`, most significant nibble first.
inline void hex_encode_to(std::span<const std::uint8_t> bytes, char* out) {
    for (const std::uint8_t byte : bytes) {
        out[0] = detail::kHexPairs[2u * byte];
        out[1] = detail::kHexPairs[2u * byte + 1];
        out += 2;
    }
}

// Two lower-case digits per byte, most significant nibble first.
inline std::string hex_encode(std::span<const std::uint8_t> bytes) {
    std::string text(bytes.size() * 2, '\0');
    hex_encode_to(bytes, text.data());
    return text;
}

inline std::string hex_encode(std::string_view bytes) {
    return hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The value of one hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) {
    return detail::kHexValues[static_cast<unsigned char>(c)];
}

// Why a text is not hexadecimal: an odd number of digits (told before any
// character is looked at), or the first byte that is no digit.
struct HexFault {
    bool odd_length = false;
    std::size_t position = 0;  // of the byte that is no digit
};

// Decodes text of either letter case into text.size() / 2 bytes at `out`.
// Within a pair the first byte is tested first.
inline std::optional<HexFault> hex_decode_to(std::string_view text, std::uint8_t* out) {
    if (text.size() % 2 != 0) {
        return HexFault{true, 0};
    }
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = detail::kHexValues[in[i]];
        const int low = detail::kHexValues[in[i + 1]];
        if ((high | low) < 0) {
            return HexFault{false, high < 0 ? i : i + 1};
        }
        out[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return std::nullopt;
}

// Accepts either letter case; nothing for an odd length or a non-digit.
inline std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.size() / 2);
    if (hex_decode_to(text, bytes.data())) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace mirvak
