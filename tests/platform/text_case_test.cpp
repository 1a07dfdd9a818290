#include "platform/text_case.hpp"

#include <gtest/gtest.h>

namespace mirvak::platform {
namespace {

struct LowerCase {
    const char* text;
    const char* lower;
};

class TextCaseLower : public ::testing::TestWithParam<LowerCase> {};

TEST_P(TextCaseLower, MapsAsTheFullUnicodeRulesSay) {
    EXPECT_EQ(to_lower(GetParam().text), GetParam().lower);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextCaseLower,
    ::testing::Values(LowerCase{"", ""}, LowerCase{"Zoom.EXE", "zoom.exe"},
                      // Cyrillic and Greek letters; no locale rule turns I into a dotless i.
                      LowerCase{"\xD0\x9F\xD0\xA0\xD0\x98 Iris", "\xD0\xBF\xD1\x80\xD0\xB8 iris"},
                      // Capital I with dot above becomes two characters.
                      LowerCase{"\xC4\xB0stanbul", "i\xCC\x87stanbul"},
                      // A capital sigma ending a word takes the final form, elsewhere not.
                      LowerCase{"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
                                "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
                      LowerCase{"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},
                      LowerCase{"\xCE\x9F\xCE\xA3 exe", "\xCE\xBF\xCF\x82 exe"},
                      // A full stop inside a word does not end it.
                      LowerCase{"\xCE\x9F\xCE\xA3.exe", "\xCE\xBF\xCF\x83.exe"},
                      LowerCase{"\xC3\x80\xC3\x89\xC3\x8E.EXE", "\xC3\xA0\xC3\xA9\xC3\xAE.exe"},
                      // Bytes that are not UTF-8 come back as U+FFFD.
                      LowerCase{"A\xFF"
                                "B",
                                "a\xEF\xBF\xBD"
                                "b"}));

}  // namespace
}  // namespace mirvak::platform
