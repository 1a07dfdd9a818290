/*
 * Compares what file_icon_pixels reads from a PE program and from an .ico file with a shared test
 * pattern, and checks that inputs without an icon give an empty optional. The fixtures come in
 * through build-time macros.
 */
#include "platform/icon.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/icon_pattern.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::platform {
namespace {

namespace fs = std::filesystem;
using testing::icon_pattern_pixels;

const fs::path kFixtures = MIRVAK_ICON_FIXTURES;

TEST(FileIconPixels, ProgramsFirstIconGroupAtThirtyTwoPixels) {
#ifdef MIRVAK_ICON_FIXTURE_PE
    // The group holds a 16 x 16 image first; the 32 x 32 one is taken, alpha and all.
    const auto pixels = file_icon_pixels(fs::path(MIRVAK_ICON_FIXTURE_PE).string());
    // Must hold before the dereference below: reading an empty optional is undefined behaviour.
    ASSERT_TRUE(pixels.has_value());
    EXPECT_EQ(*pixels, icon_pattern_pixels(true));
#else
    GTEST_SKIP() << "MinGW-w64 (x86_64-w64-mingw32-windres, -gcc) is not installed: no PE "
                    "fixture was built";
#endif
}

TEST(FileIconPixels, IconFileWithoutAlphaGivesZeroFourthBytes) {
    const auto pixels = file_icon_pixels((kFixtures / "flat.ico").string());
    ASSERT_TRUE(pixels.has_value());
    EXPECT_EQ(*pixels, icon_pattern_pixels(false));
}

TEST(FileIconPixels, NothingForFilesWithoutIcons) {
    testing::ScratchDir dir;
    std::ofstream(dir / "notes.txt") << "not a program\n";
    // An empty path, a missing file, a text file and a folder: all four must come back as nothing
    // rather than as an exception.
    for (const fs::path& path : {fs::path(), dir / "missing.exe", dir / "notes.txt", dir.path()}) {
        SCOPED_TRACE(path.string());
        EXPECT_FALSE(file_icon_pixels(path.string()).has_value());
    }
}

}  // namespace
}  // namespace mirvak::platform
