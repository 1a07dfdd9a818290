// Links in folders the program writes to: whoever can change such a folder must
// not make the program write elsewhere. Run with openat2 and with the walk that
// kernels without it get.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/file.hpp"
#include "platform/file_internal.hpp"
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

class FolderLinks : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        set_openat2_for_tests(GetParam());
        fs::create_directories(program);
        fs::create_directories(outside);
        std::ofstream(outside / "victim") << "outside";
    }
    void TearDown() override { set_openat2_for_tests(true); }

    void expect_outside_untouched() const {
        EXPECT_EQ(contents(outside / "victim"), "outside");
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(outside)) {
            names.push_back(entry.path().filename());
        }
        EXPECT_EQ(names, std::vector<fs::path>{"victim"});
    }

    testing::ScratchDir dir;
    fs::path program = dir / "program";
    fs::path outside = dir / "outside";
};

TEST_P(FolderLinks, ALinkedFolderIsRefused) {
    fs::create_directory_symlink(outside, program / "linked");
    auto base = Folder::open(program);
    ASSERT_TRUE(base.ok());
    for (const bool create : {true, false}) {
        auto refused = base->folder(fs::path("linked") / "deeper", create);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().display(), refused_link(program / "linked").display());
    }
    EXPECT_NE(refused_link(program / "linked").display().find("it is a link"), std::string::npos);
    expect_outside_untouched();
}

TEST_P(FolderLinks, ALinkedFileIsNeverWrittenThrough) {
    fs::create_symlink(outside / "victim", program / "file");
    fs::create_hard_link(outside / "victim", program / "hard");
    auto base = Folder::open(program);
    ASSERT_TRUE(base.ok());

    const auto refused = [&](const Result<File, IoError>& opened, const fs::path& name) {
        ASSERT_FALSE(opened.ok()) << name;
        EXPECT_EQ(opened.error().display(), refused_link(program / name).display());
    };
    refused(base->create("file"), "file");
    refused(base->open_append("file"), "file");
    refused(base->open_read("file"), "file");
    refused(base->create("hard"), "hard");
    EXPECT_FALSE(base->create_new("file").ok());
    EXPECT_EQ(base->refuse_link("file").error().display(),
              refused_link(program / "file").display());
    EXPECT_TRUE(base->refuse_link("missing").ok());
    EXPECT_FALSE(open_append(program / "file").ok());
    expect_outside_untouched();

    // Replacing by rename puts a file in the link's place and leaves its target alone.
    ASSERT_TRUE(replace_file_contents(program / "file", "new").ok());
    EXPECT_FALSE(fs::is_symlink(program / "file"));
    EXPECT_EQ(contents(program / "file"), "new");
    expect_outside_untouched();
}

// The folder the program was given may itself be reached through a link.
TEST_P(FolderLinks, TheFolderItselfMayBeReachedThroughALink) {
    fs::create_directory_symlink(program, dir / "via");
    auto base = Folder::open(dir / "via");
    ASSERT_TRUE(base.ok()) << base.error().display();
    auto sub = base->folder("sub", true);
    ASSERT_TRUE(sub.ok()) << sub.error().display();
    auto file = sub->create_new("f");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->write_all("x").ok());
    ASSERT_TRUE(file->close().ok());
    EXPECT_EQ(contents(program / "sub" / "f"), "x");
}

INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, FolderLinks, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openat2" : "walk"; });

}  // namespace
}  // namespace mirvak::platform
