/*
 * Asks the running system for its shell folders and the program's own path; the last check holds
 * only while the test program is built as mirvak_tests.exe.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

namespace mirvak::platform {
namespace {

TEST(KnownFoldersWindows, ShellFoldersAndExecutable) {
    for (auto folder : {local_app_data(), roaming_app_data(), desktop_dir(), temp_dir()}) {
        ASSERT_TRUE(folder.ok()) << folder.error().display();
        EXPECT_TRUE(folder->is_absolute()) << folder->string();
    }
    EXPECT_NE(*local_app_data(), *roaming_app_data());
    auto exe = current_exe();
    ASSERT_TRUE(exe.ok()) << exe.error().display();
    EXPECT_EQ(exe->filename(), "mirvak_tests.exe");
}

}  // namespace
}  // namespace mirvak::platform
