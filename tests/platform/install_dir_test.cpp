/*
 * Checks how install_dir derives its path from APPDATA, and the error it gives when the variable
 * is missing. The value changes between calls in one process, so a path remembered from an earlier
 * call would fail here.
 */
#include "platform/install_dir.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace mirvak::platform {
namespace {

using testing::ScopedEnv;

TEST(InstallDir, FolderUnderAppdataWithoutTouchingIt) {
    const struct {
        const char* appdata;
        const char* expected;
    } cases[] = {
        {"/nonexistent/roaming", "/nonexistent/roaming/mirvak-vpn"},
        {"/home/u/AppData/Roaming/", "/home/u/AppData/Roaming/mirvak-vpn"},
        // Not valid UTF-8: taken unchanged.
        {"/home/\xff\xfe", "/home/\xff\xfe/mirvak-vpn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appdata);
        ScopedEnv appdata("APPDATA", c.appdata);
        auto dir = install_dir();
        ASSERT_TRUE(dir.ok()) << dir.error().display();
        // Compared as raw text: path equality would let a doubled slash after "Roaming/" pass.
        EXPECT_EQ(dir->native(), c.expected);
        EXPECT_FALSE(std::filesystem::exists(*dir));
    }
}

TEST(InstallDir, MissingAppdataIsAPlatformError) {
    ScopedEnv appdata("APPDATA", std::nullopt);
    auto dir = install_dir();
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().kind(), AppError::Kind::Platform);
    // The kind's name is part of the displayed text.
    EXPECT_EQ(dir.error().display(), "Platform: APPDATA is not set");
}

}  // namespace
}  // namespace mirvak::platform
