/*
 * Covers the text helpers that must respect character boundaries: trimming, lossy repair of
 * invalid UTF-8, cutting to a number of UTF-16 units, shortening with a mark, and conversion to
 * UTF-16 bytes. Each test runs a table of inputs through one helper and compares the bytes.
 * Lengths are counted in UTF-16 units, though the strings are UTF-8.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace mirvak {
namespace {

TEST(Utf8Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  a b  ", "a b"},
        {"\u00a0\u2000x\u3000\u2029", "x"},
        {"\u0085y\u202f", "y"},
        {"\u200bz", "\u200bz"},  // zero-width space is not white space
        {"й ", "й"},             // a multi-byte letter before the space stays whole
        {"\xff ", "\xff"},       // invalid bytes are not space and stay
        {" \xe3\x80", "\xe3\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trim_unicode_space(c.text), c.trimmed);
    }
    // Blank follows the same Unicode notion of white space: U+3000 counts, not just ASCII space.
    EXPECT_TRUE(is_blank("\u3000 "));
    EXPECT_FALSE(is_blank(" . "));
}

// A lead byte with valid continuations is replaced as one unit, so e2 82 gives one mark. After e0
// the next byte must be a0 to bf, so e0 80 80 breaks at once and gives three.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain/путь", "plain/путь"},
        {"a\xffz", "a\uFFFDz"},
        {"a\xe2\x82z", "a\uFFFDz"},              // truncated sequence: one replacement
        {"\xe0\x80\x80", "\uFFFD\uFFFD\uFFFD"},  // overlong: each byte on its own
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"\xf0\x9f\x98", "\uFFFD"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(utf8_lossy(c.bytes), c.text);
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
    }
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));
    // f4 8f bf bf is U+10FFFF, the last code point. The next sequence, f4 90 80 80, would be
    // 0x110000 and is refused.
    EXPECT_TRUE(is_valid_utf8("\xf4\x8f\xbf\xbf"));
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));
}

// "a" plus the emoji takes 1 + 2 = 3 units. A limit of 2 would split the pair, so the emoji is
// dropped whole and the result is shorter than the limit.
TEST(Utf8Truncate, CountsUtf16UnitsAndKeepsCharactersWhole) {
    const std::string emoji = "\xf0\x9f\x98\x80";  // two UTF-16 units
    const struct {
        std::string text;
        std::size_t units;
        std::string expected;
    } cases[] = {
        {"abcdef", 3, "abc"},
        {"abc", 10, "abc"},
        {"\xd0\x96\xd0\x96", 1, "\xd0\x96"},
        {"a" + emoji, 2, "a"},
        {"a" + emoji, 3, "a" + emoji},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(truncate_utf16_units(c.text, c.units), c.expected);
    }
}

// The mark U+2026 takes one unit of the limit: "longer" at 5 keeps four letters. A text exactly at
// the limit stays unchanged.
TEST(ShortenForDisplay, CutsLongTextsWithAMarkAndNeverInsideACharacter) {
    const struct {
        std::string text;
        std::size_t units;
        std::string expected;
    } cases[] = {
        {"short", 5, "short"},
        {"longer", 5, "long\xe2\x80\xa6"},
        {"\xd0\x96\xd0\x96\xd0\x96", 2, "\xd0\x96\xe2\x80\xa6"},
        // The surrogate pair does not fit beside the mark: cut before it.
        {"ab\xf0\x9f\x98\x80z", 4, "ab\xe2\x80\xa6"},
        {std::string(10 * 1024 * 1024, 'x'), 4096, std::string(4095, 'x') + "\xe2\x80\xa6"},
    };
    for (const auto& c : cases) {
        // Keeps the trace short, as one row holds 10 MiB.
        SCOPED_TRACE(c.text.substr(0, 16));
        EXPECT_EQ(shorten_for_display(c.text, c.units), c.expected);
    }
}

// Literals with zero bytes need the s suffix, or they would end at the first zero. For U+1F600,
// 0x1F600 - 0x10000 = 0xF600 splits into d83d and de00, written as 3d d8 00 de.
TEST(Utf8ToUtf16, WritesEachUnitLowByteFirst) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"A\n", "A\0\n\0"s},
        {"\xd0\x96", "\x16\x04"},                   // U+0416, low byte first
        {"\xe2\x86\x92", "\x92\x21"},               // U+2192
        {"\xf0\x9f\x98\x80", "\x3d\xd8\x00\xde"s},  // a surrogate pair
        {"a\xff"
         "b",
         "a\0\xfd\xff"
         "b\0"s},  // an invalid byte becomes U+FFFD
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utf16le_bytes(c.text), c.bytes);
    }
}

}  // namespace
}  // namespace mirvak
