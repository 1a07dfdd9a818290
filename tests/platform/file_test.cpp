#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/scratch_dir.hpp"

namespace mirvak::platform {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_to_end(File& file, std::size_t piece) {
    std::string out;
    std::string buffer(piece, '\0');
    for (;;) {
        auto n = file.read(buffer);
        EXPECT_TRUE(n.ok());
        if (!n || *n == 0) {
            return out;
        }
        out.append(buffer, 0, *n);
    }
}

TEST(File, ReadsWritesAndCreates) {
    testing::ScratchDir dir;
    const fs::path path = dir / "a.bin";
    const std::string bytes = std::string("x\0y\r\n", 5) + std::string(70'000, 'z');

    auto created = File::create(path);
    ASSERT_TRUE(created.ok()) << created.error().display();
    ASSERT_TRUE(created->write_all(bytes).ok());
    ASSERT_TRUE(created->sync().ok());
    EXPECT_EQ(created->size().value(), bytes.size());
    ASSERT_TRUE(created->close().ok());

    auto opened = File::open_read(path);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(read_to_end(*opened, 4096), bytes);

    // Creating again truncates.
    auto again = File::create(path);
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(again->close().ok());
    EXPECT_EQ(fs::file_size(path), 0u);

    // A name that is taken is never opened by create_new.
    auto taken = File::create_new(path);
    ASSERT_FALSE(taken.ok());
    EXPECT_TRUE(taken.error().os_code().has_value());
    auto fresh = File::create_new(dir / "fresh", true);
    ASSERT_TRUE(fresh.ok()) << fresh.error().display();
    ASSERT_TRUE(fresh->write_all("abc").ok());

    auto missing = File::open_read(dir / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().display().find("(os error "), std::string::npos);
}

// A file being read may be renamed and deleted by others meanwhile (Windows
// shares the open for deletion; the name goes when the last handle closes),
// and a moved-from File closes nothing twice.
TEST(File, AFileBeingReadCanBeRenamedAndRemoved) {
    testing::ScratchDir dir;
    put(dir / "held", "held bytes");
    {
        auto held = File::open_read(dir / "held");
        ASSERT_TRUE(held.ok());
        File moved = std::move(*held);
        File other = std::move(moved);

        ASSERT_TRUE(rename_file(dir / "held", dir / "renamed").ok());
        EXPECT_EQ(read_to_end(other, 3), "held bytes");
        ASSERT_TRUE(remove_file(dir / "renamed").ok());
        EXPECT_FALSE(fs::exists(dir / "held"));
    }
    EXPECT_FALSE(fs::exists(dir / "renamed"));
    EXPECT_FALSE(remove_file(dir / "renamed").ok());
}

TEST(File, ReplacingContentsIsWholeAndLeavesNothingBeside) {
    testing::ScratchDir dir;
    const fs::path path = dir / "files.json";
    put(path, "old content that is longer");
    ASSERT_TRUE(replace_file_contents(path, "new").ok());
    EXPECT_EQ(contents(path), "new");
    ASSERT_TRUE(rename_file(path, dir / "kept").ok());
    ASSERT_TRUE(replace_file_contents(path, "").ok());
    EXPECT_EQ(contents(path), "");

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"files.json", "kept"}));

    // A folder that is not there: the error, and no file.
    auto failed = replace_file_contents(dir / "no" / "files.json", "x");
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().os_code().has_value());
}

TEST(File, IdsNameOneFileHoweverItIsReached) {
    testing::ScratchDir dir;
    fs::create_directories(dir / "a" / "b");
    put(dir / "f", "x");
    const auto a = file_id(dir / "a");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(file_id(dir / "a" / "b" / ".."), a);
    EXPECT_NE(file_id(dir / "a" / "b"), a);
    EXPECT_NE(file_id(dir / "f"), a);
    EXPECT_EQ(file_id(dir / "missing"), std::nullopt);
}

}  // namespace
}  // namespace mirvak::platform
