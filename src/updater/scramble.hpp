#pragma once
// The payload scrambling shared with the update service: UTF-8 JSON text XOR a
// repeating 32-byte key, carried as lowercase hexadecimal in {"encrypted": ...}.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace mirvak::updater {

// Hexadecimal text to bytes: digits 0-9, a-f, A-F in pairs. Fails with
// "Odd number of digits" or "Invalid character 'c' at position n" (bytes from 0).
Result<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text);

// Scrambles bytes with the key text (64 hexadecimal digits); lowercase hex out.
Result<std::string, std::string> encrypt_data(std::string_view bytes, std::string_view key_hex);
// Unscrambles hexadecimal text with the key text; the result must be UTF-8.
Result<std::string, std::string> decrypt_data(std::string_view text, std::string_view key_hex);

// The request envelope written as compact JSON: {"encrypted":"<hex>"}.
std::string encrypted_body(std::string_view scrambled);

}  // namespace mirvak::updater
