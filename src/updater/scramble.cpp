/*
 * Converts payloads between plain text and scrambled hexadecimal. encrypt_data and decrypt_data
 * both decode the key first, so a bad key is reported before any payload is looked at, and both
 * use apply_key, since XOR with the same bytes undoes itself. Faults found while decoding hex, in
 * a key or in a payload, get their wording from fault_text.
 */
#include "updater/scramble.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/hex.hpp"
#include "core/utf8.hpp"

namespace mirvak::updater {

namespace {

using Key = std::array<std::uint8_t, 32>;

// The character at a position as the decoder's text shows it.
std::string shown_character(std::string_view text, std::size_t i) {
    const std::size_t n = utf8_sequence_length(text.substr(i));
    // A complete multi-byte character is shown whole. A byte that starts none falls through and is
    // shown by its value, which keeps the message itself valid UTF-8.
    if (n > 1) {
        return std::string(text.substr(i, n));
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
        return std::string(1, text[i]);
    }
    return fmt::format("\\x{:02x}", byte);
}

std::string fault_text(std::string_view text, const HexFault& fault) {
    // Tested first, as an odd length concerns the text as a whole and has no position to name.
    if (fault.odd_length) {
        return "Odd number of digits";
    }
    return fmt::format("Invalid character '{}' at position {}",
                       shown_character(text, fault.position), fault.position);
}

Result<Key, std::string> decode_key(std::string_view key_hex) {
    Key key{};
    if (key_hex.size() == 2 * key.size()) {
        if (auto fault = hex_decode_to(key_hex, key.data())) {
            return fail(fault_text(key_hex, *fault));
        }
        return key;
    }
    // A key of the wrong length still names its first fault, as any text does.
    if (auto decoded = decode_hex(key_hex); !decoded) {
        return fail(std::move(decoded).error());
    }
    // Only an even number of valid digits gets this far: 62 of them are told their count, while 63
    // have already failed as an odd number.
    return fail(fmt::format(
        "the update key setting must be 64 hexadecimal digits, but it has {} characters",
        key_hex.size()));
}

// The key starts afresh at the first byte: byte i takes key byte i mod 32.
void apply_key(std::uint8_t* bytes, std::size_t size, const Key& key) {
    // For 70 bytes the first loop handles 0 to 31 and 32 to 63 and stops at 64; the second gives
    // bytes 64 to 69 the key bytes 0 to 5.
    std::size_t i = 0;
    for (; i + key.size() <= size; i += key.size()) {
        for (std::size_t k = 0; k < key.size(); ++k) {
            bytes[i + k] ^= key[k];
        }
    }
    for (std::size_t k = 0; i < size; ++i, ++k) {
        bytes[i] ^= key[k];
    }
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.size() / 2);
    if (auto fault = hex_decode_to(text, bytes.data())) {
        return fail(fault_text(text, *fault));
    }
    return bytes;
}

Result<std::string, std::string> encrypt_data(std::string_view bytes, std::string_view key_hex) {
    auto key = decode_key(key_hex);
    if (!key) {
        return fail(std::move(key).error());
    }
    std::string out(bytes.size() * 2, '\0');
    // Scrambled a block at a time into a small buffer that stays in cache, then written as hex.
    constexpr std::size_t kBlock = 4096;
    // apply_key restarts at key byte 0 on every block, so a block must hold whole key repeats,
    // here 128. Otherwise the blocks after the first would be out of step with decrypt_data, which
    // applies the key in a single pass.
    static_assert(kBlock % std::tuple_size_v<Key> == 0);
    std::array<std::uint8_t, kBlock> block;
    for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
        const std::size_t size = std::min(kBlock, bytes.size() - at);
        std::memcpy(block.data(), bytes.data() + at, size);
        apply_key(block.data(), size, *key);
        // Each byte takes two digits, hence the doubled offset: 9000 bytes go as 4096, 4096 and
        // 808, written at 0, 8192 and 16384.
        hex_encode_to(std::span<const std::uint8_t>(block.data(), size), out.data() + 2 * at);
    }
    return out;
}

Result<std::string, std::string> decrypt_data(std::string_view text, std::string_view key_hex) {
    auto key = decode_key(key_hex);
    if (!key) {
        return fail(std::move(key).error());
    }
    std::string plain(text.size() / 2, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(plain.data());
    if (auto fault = hex_decode_to(text, bytes)) {
        return fail(fault_text(text, *fault));
    }
    apply_key(bytes, plain.size(), *key);
    // Has to follow apply_key: the bytes are text only once unscrambled.
    if (auto fault = find_utf8_fault(plain)) {
        return fail(fmt::format("{} UTF-8 sequence from byte index {}",
                                fault->incomplete ? "incomplete" : "invalid", fault->index));
    }
    return plain;
}

// The argument is inserted without escaping, so it must need none, as is true of the hex digits
// from encrypt_data.
std::string encrypted_body(std::string_view scrambled) {
    std::string body = "{\"encrypted\":\"";
    body += scrambled;
    body += "\"}";
    return body;
}

}  // namespace mirvak::updater
