/*
 * Checks how the Linux versions of the known folders are derived from environment variables, the
 * user-dirs.dirs file and fallbacks under HOME. Each test first pins the variables it depends on
 * through ScopedEnv, so the results do not hang on the account that runs it. The folder functions
 * are called anew after each change and must follow the current environment.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/file_log.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::platform {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;

TEST(KnownFoldersLinux, XdgBaseFoldersWithHomeFallbacks) {
    ScopedEnv home("HOME", "/home/tester");
    {
        ScopedEnv data("XDG_DATA_HOME", "/var/data");
        // Set to a different path to show that the roaming folder follows XDG_DATA_HOME too, not
        // the configuration folder.
        ScopedEnv config("XDG_CONFIG_HOME", "/var/config");
        EXPECT_EQ(local_app_data()->native(), "/var/data");
        EXPECT_EQ(roaming_app_data()->native(), "/var/data");
    }
    // Unset, empty and relative values are ignored.
    for (const std::optional<std::string>& value : {std::optional<std::string>(), {""}, {"rel"}}) {
        SCOPED_TRACE(value.value_or("(unset)"));
        ScopedEnv data("XDG_DATA_HOME", value);
        ScopedEnv config("XDG_CONFIG_HOME", value);
        EXPECT_EQ(local_app_data()->native(), "/home/tester/.local/share");
        EXPECT_EQ(roaming_app_data()->native(), "/home/tester/.local/share");
    }
}

TEST(KnownFoldersLinux, DesktopFromUserDirsFile) {
    ScratchDir scratch;
    ScopedEnv home("HOME", "/home/tester");
    ScopedEnv config("XDG_CONFIG_HOME", scratch.path().string());
    // Must be unset here, since a value from the session would win over the file, as the end of
    // this test shows.
    ScopedEnv desktop_env("XDG_DESKTOP_DIR", std::nullopt);
    // "$HOME" expands only as a whole path component: "$HOME/Downloads" would be valid, while
    // "$HOMEx" and a relative path fall back to Desktop under HOME.
    const struct {
        const char* file;  // nullptr: no user-dirs.dirs
        const char* desktop;
    } cases[] = {
        {nullptr, "/home/tester/Desktop"},
        {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Рабочий "
         "стол\"\n",
         "/home/tester/Рабочий стол"},
        {"XDG_DESKTOP_DIR=\"/srv/desk\"\n", "/srv/desk"},
        {"XDG_DESKTOP_DIR=\"$HOMEx\"\n", "/home/tester/Desktop"},
        {"XDG_DESKTOP_DIR=relative\n", "/home/tester/Desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        std::filesystem::remove(scratch / "user-dirs.dirs");
        if (c.file != nullptr) {
            // The temporary stream closes at the end of the statement, so the text is on disk
            // before desktop_dir reads it.
            std::ofstream(scratch / "user-dirs.dirs") << c.file;
        }
        auto desktop = desktop_dir();
        ASSERT_TRUE(desktop.ok());
        EXPECT_EQ(desktop->native(), c.desktop);
    }
    ScopedEnv explicit_desktop("XDG_DESKTOP_DIR", "/explicit/desk");
    EXPECT_EQ(desktop_dir()->native(), "/explicit/desk");
}

TEST(KnownFoldersLinux, TempAndCurrentExecutable) {
    {
        ScopedEnv tmp("TMPDIR", "/var/tmp");
        EXPECT_EQ(temp_dir()->native(), "/var/tmp");
    }
    auto exe = current_exe();
    ASSERT_TRUE(exe.ok()) << exe.error().display();
    EXPECT_TRUE(exe->is_absolute());
    // Tied to the name of the test binary; renaming that target breaks this line.
    EXPECT_EQ(exe->filename(), "mirvak_tests");
    EXPECT_TRUE(std::filesystem::is_regular_file(*exe));
}

TEST(KnownFoldersLinux, ProgramLogLivesUnderLocalData) {
    ScopedEnv data("XDG_DATA_HOME", "/var/data");
    EXPECT_EQ(log::program_log_folder("com.mirvak-vpn.app")->native(),
              "/var/data/com.mirvak-vpn.app/logs");
}

}  // namespace
}  // namespace mirvak::platform
