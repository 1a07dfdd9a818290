#include <gtest/gtest.h>

#include <string>

#include "shell/links.hpp"

namespace mirvak::shell {
namespace {

TEST(Opener, OnlyWebMailAndPhoneAddressesAreOpened) {
    struct Case {
        std::string address;
        bool openable;
    };
    const std::string letters(30000, 'a');
    const Case cases[] = {
        {"https://t.me/mirvak_bot", true},
        {"http://example.com/path?q=1", true},
        {"mailto:support@example.com", true},
        {"tel:+123", false},  // a word character must follow the colon
        {"tel:123", true},
        {"tel:1", false},  // and one more character after it
        {"http://a", false},
        {"http://ab", true},
        {"https://a/", true},
        {"mailto:_x", true},
        {"https://a\nb", false},  // the character after the first may not end a line
        {"https://ab\n", true},
        {"tel:1\r2", false},
        {"https://\xC3\xA9t\xC3\xA9.example", false},  // word characters are ASCII only
        {"https://", false},
        {"https:///etc/passwd", false},
        {"HTTPS://example.com", false},  // the check is case-sensitive
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"/loader", false},
        {"", false},
        {" https://example.com", false},
        // As long as the page likes: the check looks at the first characters only.
        {"https://a" + letters, true},
        {"https://" + letters + "\n", true},
        {"https://-" + letters, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.substr(0, 40));
        EXPECT_EQ(openable_link(c.address), c.openable);
    }
}

}  // namespace
}  // namespace mirvak::shell
