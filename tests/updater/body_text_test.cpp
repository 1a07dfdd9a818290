#include "updater/body_text.hpp"

#include <gtest/gtest.h>

namespace mirvak::updater {
namespace {

TEST(UpdaterBodyText, CharsetParameter) {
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
    for (const auto& c : cases)
        EXPECT_EQ(charset_parameter(c.content_type), c.charset) << c.content_type;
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
    for (const auto& c : cases)
        EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;

    // ASCII letters come through every single- and multi-byte decoder unchanged.
    for (std::string_view name :
         {"UTF-8", "IBM866", "ISO-8859-2", "ISO-8859-10", "ISO-8859-14", "ISO-8859-16", "KOI8-U",
          "macintosh", "windows-874", "windows-1258", "x-mac-cyrillic", "GBK", "gb18030", "Big5",
          "EUC-JP", "ISO-2022-JP", "Shift_JIS", "EUC-KR", "x-user-defined"}) {
        EXPECT_EQ(decode_with_bom_sniffing(name, "abc"), "abc") << name;
    }
}

TEST(UpdaterBodyText, DecodesByLabelAndByteOrderMark) {
    const std::string privet_utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    const struct {
        std::optional<std::string> content_type;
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
        EXPECT_EQ(decode_body_text(c.content_type, c.body), c.text)
            << c.content_type.value_or("(none)");
    }
}

}  // namespace
}  // namespace mirvak::updater
