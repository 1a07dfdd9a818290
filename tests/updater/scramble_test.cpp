#include "updater/scramble.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace mirvak::updater {
namespace {

const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(UpdaterScramble, RoundTripsAndFormsLowercaseHex) {
    for (const std::string& text :
         {std::string(), std::string("{\"clientManifest\":[]}"),
          std::string("\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xF0\x9F\x99\x82"),
          std::string(100, 'x')}) {
        auto scrambled = encrypt_data(text, kKey);
        ASSERT_TRUE(scrambled.ok());
        EXPECT_EQ(scrambled->size(), text.size() * 2);
        for (char c : *scrambled)
            EXPECT_TRUE(std::isdigit(c) || (c >= 'a' && c <= 'f'));
        auto back = decrypt_data(*scrambled, kKey);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, text);

        std::string upper = *scrambled;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(c));
        EXPECT_EQ(decrypt_data(upper, kKey).value(), text);
    }
}

TEST(UpdaterScramble, KeyRepeatsEveryThirtyTwoBytes) {
    const std::string zeros(34, '\0');
    EXPECT_EQ(encrypt_data(zeros, kKey).value(), kKey + "0001");
}

TEST(UpdaterScramble, DecoderTexts) {
    const struct {
        std::string input;
        std::string error;
    } cases[] = {
        {"abc", "Odd number of digits"},
        {"zz z ", "Odd number of digits"},  // odd length wins over the bad character
        {"0011 0", "Invalid character ' ' at position 4"},
        {"001g", "Invalid character 'g' at position 3"},
        {"00\xD0\xBF", "Invalid character '\xD0\xBF' at position 2"},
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
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "invalid UTF-8 sequence from byte index 1");
    // "é" cut after its first byte.
    auto cut = decrypt_data("c3", kKey);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error(), "incomplete UTF-8 sequence from byte index 0");
}

TEST(UpdaterScramble, KeySettingMustBeSixtyFourHexDigits) {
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
