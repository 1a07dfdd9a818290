/*
 * Exercises write_file_atomically on real files in a scratch folder and reads the results back in
 * binary, so newline translation cannot hide a difference. One test covers success, the other
 * blocks the replacement with an open handle and checks the error text and the surviving content.
 * Both end by counting the folder's entries, since a leftover temporary under any name would raise
 * the count above 1.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>

#include "shell/store.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::shell {
namespace {

// A file that cannot be opened reads as an empty string, so it shows up as a failed comparison in
// the caller.
std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Win32AtomicWrite, ReplacesTheWholeFileAndMakesMissingFolders) {
    mirvak::testing::ScratchDir scratch;
    const auto file = scratch / "deep" / "store" / "settings.json";
    ASSERT_TRUE(write_file_atomically(file, "{\"a\": 1, \"long\": \"xxxxxxxxxxxx\"}").ok());
    EXPECT_EQ(read(file), "{\"a\": 1, \"long\": \"xxxxxxxxxxxx\"}");
    // Shorter content leaves nothing of the longer one behind.
    ASSERT_TRUE(write_file_atomically(file, "{}").ok());
    EXPECT_EQ(read(file), "{}");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(file.parent_path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "no temporary file is left";
}

TEST(Win32AtomicWrite, FailureNamesTheFileAndLeavesTheOldContent) {
    mirvak::testing::ScratchDir scratch;
    const auto file = scratch / "settings.json";
    ASSERT_TRUE(write_file_atomically(file, "old").ok());
    // A reader that shares nothing keeps the file from being replaced.
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto written = write_file_atomically(file, "new");
    // Closed before the checks: a failed ASSERT would leave the test with the handle open, and
    // while it is open read() cannot open the file.
    CloseHandle(held);
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().find("settings.json"), std::string::npos) << written.error();
    EXPECT_EQ(read(file), "old");
    EXPECT_FALSE(std::filesystem::exists(scratch / "settings.json.tmp"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "the temporary file is removed";
}

}  // namespace
}  // namespace mirvak::shell
