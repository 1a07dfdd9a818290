#include "updater/scramble.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/hex.hpp"
#include "updater/settings.hpp"

namespace mirvak::updater {

namespace {

// Length of the UTF-8 sequence starting at i when it is well formed, else 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, bool* incomplete) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = at(i);
    *incomplete = false;
    if (lead < 0x80)
        return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0)
            lo = 0xA0;
        if (lead == 0xED)
            hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0)
            lo = 0x90;
        if (lead == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            *incomplete = true;
            return 0;
        }
        const unsigned char c = at(i + k);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (c < min || c > max)
            return 0;
    }
    return need + 1;
}

// Nothing when the text is UTF-8, else the text naming where it stops being so.
std::optional<std::string> utf8_failure(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        bool incomplete = false;
        const std::size_t n = utf8_sequence_length(s, i, &incomplete);
        if (n == 0) {
            return fmt::format("{} UTF-8 sequence from byte index {}",
                               incomplete ? "incomplete" : "invalid", i);
        }
        i += n;
    }
    return std::nullopt;
}

// The character at a position as the decoder's text shows it.
std::string shown_character(std::string_view text, std::size_t i) {
    bool incomplete = false;
    const std::size_t n = utf8_sequence_length(text, i, &incomplete);
    if (n > 1)
        return std::string(text.substr(i, n));
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F)
        return std::string(1, text[i]);
    return fmt::format("\\x{:02x}", byte);
}

Result<std::vector<std::uint8_t>, std::string> decode_key(std::string_view key_hex) {
    auto key = decode_hex(key_hex);
    if (!key)
        return key;
    if (key->size() != 32) {
        return fail(fmt::format(
            "the update key setting must be 64 hexadecimal digits, but it has {} characters",
            key_hex.size()));
    }
    return key;
}

std::string xor_to_hex(std::string_view bytes, const std::vector<std::uint8_t>& key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b =
            static_cast<std::uint8_t>(static_cast<std::uint8_t>(bytes[i]) ^ key[i % key.size()]);
        out[2 * i] = kDigits[b >> 4];
        out[2 * i + 1] = kDigits[b & 0x0F];
    }
    return out;
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text) {
    if (text.size() % 2 != 0)
        return fail(std::string("Odd number of digits"));
    std::vector<std::uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit_value(text[i]);
        if (high < 0) {
            return fail(
                fmt::format("Invalid character '{}' at position {}", shown_character(text, i), i));
        }
        const int low = hex_digit_value(text[i + 1]);
        if (low < 0) {
            return fail(fmt::format("Invalid character '{}' at position {}",
                                    shown_character(text, i + 1), i + 1));
        }
        bytes[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return bytes;
}

Result<std::string, std::string> encrypt_data(std::string_view bytes, std::string_view key_hex) {
    auto key = decode_key(key_hex);
    if (!key)
        return fail(std::move(key).error());
    return xor_to_hex(bytes, *key);
}

Result<std::string, std::string> decrypt_data(std::string_view text, std::string_view key_hex) {
    auto key = decode_key(key_hex);
    if (!key)
        return fail(std::move(key).error());
    auto scrambled = decode_hex(text);
    if (!scrambled)
        return fail(std::move(scrambled).error());
    std::string plain(scrambled->size(), '\0');
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<char>((*scrambled)[i] ^ (*key)[i % key->size()]);
    }
    if (auto failure = utf8_failure(plain))
        return fail(std::move(*failure));
    return plain;
}

Result<std::string, std::string> encrypt_data(std::string_view bytes) {
    return encrypt_data(bytes, settings().key_hex);
}

Result<std::string, std::string> decrypt_data(std::string_view text) {
    return decrypt_data(text, settings().key_hex);
}

std::string encrypted_body(std::string_view scrambled) {
    std::string body = "{\"encrypted\":\"";
    body += scrambled;
    body += "\"}";
    return body;
}

}  // namespace mirvak::updater
