#include <gtest/gtest.h>

#include "shell/app.hpp"

namespace mirvak::shell {
namespace {

TEST(Opener, OnlyWebMailAndPhoneAddressesAreOpened) {
    struct Case {
        const char* address;
        bool openable;
    };
    const Case cases[] = {
        {"https://t.me/mirvak_bot", true},
        {"http://example.com/path?q=1", true},
        {"mailto:support@example.com", true},
        {"tel:+123", false},  // a word character must follow the colon
        {"tel:123", true},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"HTTPS://example.com", false},  // the pattern is case-sensitive
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"/loader", false},
        {"", false},
        {" https://example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(openable_link(c.address), c.openable);
    }
    auto refused = open_link("file:///etc/passwd");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(
        refused.error(),
        "refused to open file:///etc/passwd: only http(s), mailto and tel addresses are opened");
}

}  // namespace
}  // namespace mirvak::shell
