/*
 * Checks encrypt_data and decrypt_data, which xor a text with a repeating 32-byte key and carry
 * the result as hexadecimal digits, and the JSON envelope put around it. The key setting, the
 * digits and the decoded UTF-8 can each end a call with an error. Messages are compared whole,
 * positions included, so new wording in the updater breaks these tests.
 */
#include "updater/scramble.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace mirvak::updater {
namespace {

// Key byte i has the value i, from 0x00 to 0x1f, so the xor at a given position can be worked out
// by hand.
const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(UpdaterScramble, RoundTripsAndFormsLowercaseHex) {
    for (const std::string& text :
         {std::string(), std::string("{\"clientManifest\":[]}"),
          std::string("\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xF0\x9F\x99\x82"),
          std::string(100, 'x')}) {
        auto scrambled = encrypt_data(text, kKey);
        ASSERT_TRUE(scrambled.ok());
        EXPECT_EQ(scrambled->size(), text.size() * 2);
        for (char c : *scrambled) {
            EXPECT_TRUE(std::isdigit(c) || (c >= 'a' && c <= 'f'));
        }
        auto back = decrypt_data(*scrambled, kKey);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, text);

        std::string upper = *scrambled;
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(c));
        }
        EXPECT_EQ(decrypt_data(upper, kKey).value(), text);
    }
}

// A payload longer than the key, with multi-byte characters, as the service
// scrambles it: the texts on the wire must not change by a byte.
TEST(UpdaterScramble, KnownVector) {
    const std::string plain =
        "{\"clientManifest\":[{\"name\":\""
        "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.dll\"}]}";
    const std::string scrambled =
        "7b23616f6d606873456864626a687d7b322b4968367b777a7d3b2039cca2cf9f"
        "d0b9d2b1d4b0d785266d66672e705372";
    EXPECT_EQ(encrypt_data(plain, kKey).value(), scrambled);
    EXPECT_EQ(decrypt_data(scrambled, kKey).value(), plain);
}

TEST(UpdaterScramble, KeyRepeatsEveryThirtyTwoBytes) {
    // A zero byte xor a key byte gives the key byte, so the output shows the key itself, then 0x00
    // and 0x01 again for bytes 32 and 33.
    const std::string zeros(34, '\0');
    EXPECT_EQ(encrypt_data(zeros, kKey).value(), kKey + "0001");
}

TEST(UpdaterScramble, DecoderTexts) {
    // Positions count bytes of the hexadecimal text from zero. A bad character that is whole UTF-8
    // is quoted as it is; a stray byte or a newline is shown as an escape.
    const struct {
        std::string input;
        std::string error;
    } cases[] = {
        {"abc", "Odd number of digits"},
        {"zz z ", "Odd number of digits"},  // odd length wins over the bad character
        {"0011 0", "Invalid character ' ' at position 4"},
        {"001g", "Invalid character 'g' at position 3"},
        {"00\xD0\xBF", "Invalid character '\xD0\xBF' at position 2"},
        {"00\xFF"
         "0",
         "Invalid character '\\xff' at position 2"},
        {std::string(70, '0') + "0\n", "Invalid character '\\x0a' at position 71"},
    };
    for (const auto& c : cases) {
        auto result = decrypt_data(c.input, kKey);
        ASSERT_FALSE(result.ok()) << c.input;
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST(UpdaterScramble, InvalidUtf8IsRefusedNotRepaired) {
    // 0xff xor key byte 0 (0x00) stays 0xff: never valid UTF-8.
    auto result = decrypt_data("41ff", kKey);
    // Byte 0 decodes to 'A'; byte 1 is 0xff xor 0x01, which is 0xfe and cannot occur in UTF-8,
    // hence index 1.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "invalid UTF-8 sequence from byte index 1");
    // "é" cut after its first byte.
    auto cut = decrypt_data("c3", kKey);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error(), "incomplete UTF-8 sequence from byte index 0");

    // Past a long run of ASCII, and cut inside a character after one.
    const auto scramble = [](const std::string& plain) {
        return encrypt_data(plain, kKey).value();
    };
    // The index is where the bad sequence starts. E2 82 wants a third byte: at the end of the text
    // it is incomplete, followed by 'b' it is invalid. ED A0 80 would encode a surrogate, which
    // UTF-8 does not allow.
    const struct {
        std::string plain;
        std::string error;
    } cases[] = {
        {std::string(40, 'a') + "\xFF", "invalid UTF-8 sequence from byte index 40"},
        {std::string(41, 'a') + "\xE2\x82", "incomplete UTF-8 sequence from byte index 41"},
        {std::string(17, 'a') + "\xE2\x82" + std::string(20, 'b'),
         "invalid UTF-8 sequence from byte index 17"},
        {std::string(9, 'a') + "\xED\xA0\x80", "invalid UTF-8 sequence from byte index 9"},
    };
    for (const auto& c : cases) {
        auto result = decrypt_data(scramble(c.plain), kKey);
        ASSERT_FALSE(result.ok()) << c.error;
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST(UpdaterScramble, KeySettingMustBeSixtyFourHexDigits) {
    // 63 digits give the decoder's message and not the count of characters, so the digits are
    // judged before the length.
    const struct {
        std::string key;
        std::string error;
    } cases[] = {
        {"", "the update key setting must be 64 hexadecimal digits, but it has 0 characters"},
        {"00ff", "the update key setting must be 64 hexadecimal digits, but it has 4 characters"},
        {std::string(63, '0'), "Odd number of digits"},
        {std::string(62, '0') + "0x", "Invalid character 'x' at position 63"},
    };
    for (const auto& c : cases) {
        auto result = encrypt_data("x", c.key);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_FALSE(decrypt_data("00", c.key).ok());
    }
}

TEST(UpdaterScramble, EnvelopeIsCompact) {
    EXPECT_EQ(encrypted_body(""), R"({"encrypted":""})");
    EXPECT_EQ(encrypted_body("0aff"), R"({"encrypted":"0aff"})");
}

}  // namespace
}  // namespace mirvak::updater
