/*
 * Turns reply bodies into UTF-8 text and checks each stage by table. charset_parameter takes the
 * label from a Content-Type value, encoding_for_label turns a label into an encoding name, and
 * decode_body_text takes the header and the bytes together and returns the text. A missing or
 * unknown label leads to UTF-8, and a byte order mark outranks the label. Bytes that do not fit
 * the encoding become U+FFFD instead of an error, so decoding has no failure result to check.
 */
#include "updater/body_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/text_decoder.hpp"

namespace mirvak::updater {
namespace {

TEST(UpdaterBodyText, CharsetParameter) {
    // The name "charset" is matched without regard to case and quotes around its value are
    // dropped. A parameter without "=" counts as absent, and so does one behind a type that has no
    // "/" in it.
    const struct {
        std::string content_type;
        std::optional<std::string> charset;
    } cases[] = {
        {"text/plain; charset=windows-1251", "windows-1251"},
        {"text/plain;charset=\"utf-16le\"", "utf-16le"},
        {"Text/HTML; Foo=bar; CHARSET=koi8-r", "koi8-r"},
        {"application/json", std::nullopt},
        {"text/plain; charset=\xD1\x84", std::nullopt},  // not visible ASCII
        {"text; charset=koi8-r", std::nullopt},          // not a media type
        {"text/plain; charset", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(charset_parameter(c.content_type), c.charset) << c.content_type;
    }
}

TEST(UpdaterBodyText, EveryLabelNamesAWorkingDecoder) {
    const struct {
        std::string label;
        std::optional<std::string_view> encoding;
    } cases[] = {
        {" Windows-1251\t", "windows-1251"}, {"latin1", "windows-1252"}, {"utf-16", "UTF-16LE"},
        {"ISO-8859-8-I", "ISO-8859-8-I"},    {"koi8-r", "KOI8-R"},       {"x-sjis", "Shift_JIS"},
        {"hz-gb-2312", "replacement"},       {"utf-7", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // Labels are trimmed and compared without case, but the returned name has one fixed
        // spelling: " Windows-1251\t" gives "windows-1251", while "koi8-r" gives "KOI8-R".
        // "hz-gb-2312" is known and maps to "replacement"; "utf-7" is not known at all and gives
        // nullopt.
        EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;
    }

    // ASCII letters come through every single- and multi-byte decoder unchanged.
    for (std::string_view name :
         {"UTF-8", "IBM866", "ISO-8859-2", "ISO-8859-10", "ISO-8859-14", "ISO-8859-16", "KOI8-U",
          "macintosh", "windows-874", "windows-1258", "x-mac-cyrillic", "GBK", "gb18030", "Big5",
          "EUC-JP", "ISO-2022-JP", "Shift_JIS", "EUC-KR", "x-user-defined"}) {
        EXPECT_EQ(decode_with_bom_sniffing(name, "abc"), "abc") << name;
    }
}

TEST(UpdaterBodyText, DecodesByLabelAndByteOrderMark) {
    // Six Cyrillic letters at two bytes each, 12 bytes in all. In windows-1251 the same word takes
    // six bytes.
    const std::string privet_utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    const struct {
        std::optional<std::string> content_type;
        // Bodies with zero bytes are built with an explicit length, because the plain C string
        // constructor would stop at the first zero. The marked UTF-16LE row is 14 bytes: two for
        // the mark FF FE and two for each of six letters. Literals such as "a\xFF" "b" are split
        // because a hex escape would otherwise take the following "b" as another digit.
        std::string body;
        std::string text;
    } cases[] = {
        {"text/plain; charset=windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", privet_utf8},
        {"text/plain; charset=no-such-thing", privet_utf8, privet_utf8},
        {std::nullopt, privet_utf8, privet_utf8},
        {"text/plain; charset=windows-1251",
         std::string("\xFF\xFE\x1F\x04\x40\x04\x38\x04\x32\x04\x35\x04\x42\x04", 14), privet_utf8},
        {"application/json", std::string("\xFE\xFF\x00{\x00}", 6), "{}"},
        {"application/json", "\xEF\xBB\xBF{}", "{}"},
        {"application/json",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"text/plain; charset=utf-16le",
         std::string("a\x00"
                     "b",
                     3),
         "a\xEF\xBF\xBD"},
        {"text/plain; charset=iso-2022-kr", "abc", "\xEF\xBF\xBD"},
        {"text/plain; charset=x-user-defined", "a\x80", "a\xEF\x9E\x80"},
        {"application/json", "", ""},
    };
    for (const auto& c : cases) {
        // In the three-byte utf-16le row, 61 00 gives "a" and the odd last byte gives one U+FFFD.
        // For iso-2022-kr the whole body "abc" collapses into a single U+FFFD. In x-user-defined,
        // byte 80 becomes U+F780, which is EF 9E 80 in UTF-8.
        EXPECT_EQ(decode_body_text(c.content_type, c.body), c.text)
            << c.content_type.value_or("(none)");
    }
}

}  // namespace
}  // namespace mirvak::updater

namespace mirvak::updater {
namespace {

// One table for both builds: Linux decodes with ICU, Windows with its own
// tables and code pages; both must read every row alike.
TEST(UpdaterBodyText, BothBuildsDecodeEveryEncodingAlike) {
    // Damaged input must also give the same number of U+FFFD on both builds. In the second utf-8
    // row the cut-off E2 82 counts as one error, "A" survives, and the eight bytes C0 AF F0 80 80
    // ED A0 80 give one each. In gbk, a lead byte 81 before a space is replaced alone and the
    // space is kept. In utf-16le, 3D D8 00 DE is the pair D83D DE00, so U+1F600, while either half
    // alone gives U+FFFD.
    const struct {
        const char* label;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"utf-8", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"utf-8",
         "\xE2\x82"
         "A\xC0\xAF\xF0\x80\x80\xED\xA0\x80",
         "\xEF\xBF\xBD"
         "A\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"ibm866", "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет"},
        {"iso-8859-2", "\xB1\xFF", "ą˙"},
        {"iso-8859-3", "\xA1\xA5", "Ħ\xEF\xBF\xBD"},
        {"iso-8859-4", "\xA1", "Ą"},
        {"iso-8859-5", "\xBF\xE0\xD8\xD2\xD5\xE2", "Привет"},
        {"iso-8859-6", "\xC7\xA1", "ا\xEF\xBF\xBD"},
        {"iso-8859-7", "\xE1", "α"},
        {"iso-8859-8", "\xE0", "א"},
        {"iso-8859-8-i", "\xE0", "א"},
        {"iso-8859-10", "\xA1", "Ą"},
        {"iso-8859-13", "\xA1", "”"},
        {"iso-8859-14", "\xA1", "Ḃ"},
        {"iso-8859-15", "\xA4", "€"},
        // Linux has no converter for it and reads it as UTF-8; so does Windows.
        {"iso-8859-16", "\xE2\x82\xAC\xA4", "€\xEF\xBF\xBD"},
        {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
        {"koi8-u", "\xA4", "є"},
        {"macintosh", "\x80", "Ä"},
        {"windows-874", "\xA1", "ก"},
        {"windows-1250", "\x8A", "Š"},
        {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
        {"windows-1252", "\x80\x81\xE9",
         "€\xC2\x81"
         "é"},
        {"windows-1253", "\xE1", "α"},
        {"windows-1254", "\xD0", "Ğ"},
        {"windows-1255", "\xE0", "א"},
        {"windows-1256", "\xC7", "ا"},
        {"windows-1257", "\xC0", "Ą"},
        {"windows-1258", "\xC3", "Ă"},
        {"x-mac-cyrillic", "\x80", "А"},
        {"gbk", "\xC4\xE3\xBA\xC3", "你好"},
        {"gbk", "a\x81 \x81", "a\xEF\xBF\xBD \xEF\xBF\xBD"},
        {"gb18030", "\xC4\xE3\x81\x30\x81\x30", "你\xC2\x80"},
        {"big5", "\xA4\xA4\xA4\xE5", "中文"},
        {"euc-jp", "\xC6\xFC\xCB\xDC", "日本"},
        {"iso-2022-jp", "\x1B$B\x46\x7C\x4B\x5C\x1B(B!", "日本!"},
        {"shift_jis", "\x93\xFA\x96\x7B", "日本"},
        {"shift_jis", "\x93 \x93", "\xEF\xBF\xBD \xEF\xBF\xBD"},
        {"euc-kr", "\xC7\xD1\xB1\xDB", "한글"},
        {"utf-16le", std::string("A\x00\x3D\xD8\x00\xDE", 6), "A\xF0\x9F\x98\x80"},
        {"utf-16le",
         std::string("\x3D\xD8"
                     "A\x00\x00\xDE"
                     "B",
                     7),
         "\xEF\xBF\xBD"
         "A\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"utf-16be",
         std::string("\x00"
                     "A\xD8\x3D\xDE\x00",
                     6),
         "A\xF0\x9F\x98\x80"},
        {"x-user-defined", "a\xFF", "a\xEF\x9F\xBF"},
        {"iso-2022-kr", "abc", "\xEF\xBF\xBD"},
    };
    int without_converter = 0;
    for (const auto& c : cases) {
        const std::string content_type = std::string("text/plain; charset=") + c.label;
        const auto encoding = encoding_for_label(c.label);
        // Stops the test here because the optional is dereferenced below.
        ASSERT_TRUE(encoding.has_value()) << c.label;
        // The three encodings named here are checked even where can_decode says no, since their
        // expected text does not depend on a converter: iso-8859-16 is read as UTF-8,
        // x-user-defined is plain arithmetic on the byte, and "replacement" yields one U+FFFD.
        if (std::string_view(c.label) != "iso-8859-16" && *encoding != "x-user-defined" &&
            *encoding != "replacement" && !platform::can_decode(*encoding)) {
            // Wine lacks some East Asian code pages that Windows has.
            ++without_converter;
            std::printf("no converter for %s here: row not checked\n", c.label);
            continue;
        }
        EXPECT_EQ(decode_body_text(content_type, c.bytes), c.text) << c.label;
    }
    // Keeps skipped rows from hiding a broken build. The count is of rows, not encodings: a
    // missing gbk or shift_jis converter uses up two of the three.
    EXPECT_LE(without_converter, 3);
}

}  // namespace
}  // namespace mirvak::updater
