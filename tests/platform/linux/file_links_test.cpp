// Links in folders the program writes to: whoever can change such a folder must
// not make the program write elsewhere. Run with openat2 and with the walk that
// kernels without it get.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/file.hpp"
#include "platform/file_internal.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// The parameter picks how paths are resolved: true for openat2, false for the walk. Both must
// refuse the same links with the same messages.
class FolderLinks : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // This setting outlives the test, so TearDown puts it back to true for whatever runs next.
        set_openat2_for_tests(GetParam());
        fs::create_directories(program);
        fs::create_directories(outside);
        std::ofstream(outside / "victim") << "outside";
    }
    void TearDown() override { set_openat2_for_tests(true); }

    // Looks at both the content and the list of names: a write through a link would change the
    // first, a file created through one the second.
    void expect_outside_untouched() const {
        EXPECT_EQ(read_file(outside / "victim"), "outside");
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(outside)) {
            names.push_back(entry.path().filename());
        }
        EXPECT_EQ(names, std::vector<fs::path>{"victim"});
    }

    // Declared first because the two paths below are built from it, and members are initialised in
    // order of declaration.
    testing::ScratchDir dir;
    fs::path program = dir / "program";
    fs::path outside = dir / "outside";
};

TEST_P(FolderLinks, ALinkedFolderIsRefused) {
    fs::create_directory_symlink(outside, program / "linked");
    auto base = Folder::open(program);
    ASSERT_TRUE(base.ok());
    // The link sits in the middle of the path. With or without creation, the error must name the
    // link itself, not the "deeper" folder behind it.
    for (const bool create : {true, false}) {
        auto refused = base->folder(fs::path("linked") / "deeper", create);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().display(), refused_link(program / "linked").display());
    }
    // The comparison above would hold for any wording, so the text is checked here once.
    EXPECT_NE(refused_link(program / "linked").display().find("it is a link"), std::string::npos);
    expect_outside_untouched();
}

TEST_P(FolderLinks, ALinkedFileIsNeverWrittenThrough) {
    fs::create_symlink(outside / "victim", program / "file");
    // A hard link is an ordinary directory entry, which refusing symbolic links alone does not
    // catch.
    fs::create_hard_link(outside / "victim", program / "hard");
    auto base = Folder::open(program);
    ASSERT_TRUE(base.ok());

    // An ASSERT inside a lambda leaves only the lambda, so the remaining calls are still tried
    // after a failure.
    const auto refused = [&](const Result<File, IoError>& opened, const fs::path& name) {
        ASSERT_FALSE(opened.ok()) << name;
        EXPECT_EQ(opened.error().display(), refused_link(program / name).display());
    };
    refused(base->create("file"), "file");
    refused(base->open_append("file"), "file");
    refused(base->open_read("file"), "file");
    refused(base->create("hard"), "hard");
    // Only failure is required here: the name is already taken, which is reason enough to refuse.
    EXPECT_FALSE(base->create_new("file").ok());
    EXPECT_EQ(base->refuse_link("file").error().display(),
              refused_link(program / "file").display());
    // A name that does not exist is not a link, so the check lets it through.
    EXPECT_TRUE(base->refuse_link("missing").ok());
    EXPECT_FALSE(open_append(program / "file").ok());
    expect_outside_untouched();

    // Replacing by rename puts a file in the link's place and leaves its target alone.
    ASSERT_TRUE(replace_file_contents(program / "file", "new").ok());
    EXPECT_FALSE(fs::is_symlink(program / "file"));
    EXPECT_EQ(read_file(program / "file"), "new");
    expect_outside_untouched();
}

// The folder the program was given may itself be reached through a link.
TEST_P(FolderLinks, TheFolderItselfMayBeReachedThroughALink) {
    // Only the path given to Folder::open may pass through a link; what lies below it is held to
    // the stricter rule of the tests above.
    fs::create_directory_symlink(program, dir / "via");
    auto base = Folder::open(dir / "via");
    ASSERT_TRUE(base.ok()) << base.error().display();
    auto sub = base->folder("sub", true);
    ASSERT_TRUE(sub.ok()) << sub.error().display();
    auto file = sub->create_new("f");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->write_all("x").ok());
    ASSERT_TRUE(file->close().ok());
    // Read through the real path, which shows that the file landed in the folder behind the link.
    EXPECT_EQ(read_file(program / "sub" / "f"), "x");
}

// A launcher must stay executable and a store private whatever umask the
// program was started with; the standard mode leaves the umask its say.
TEST(FileModes, ReplacedFilesTakeTheirModeWhateverTheUmask) {
    struct Case {
        FileMode mode;
        mode_t umask;
        unsigned expected;
    };
    // Standard follows the usual rule for new files: 0666 without the umask bits, so 0022 gives
    // 0644 and 0077 gives 0600. Executable stays 0755 even under 0077, and OwnerOnly stays 0600
    // even under 0000.
    const Case cases[] = {
        {FileMode::Executable, 0077, 0755}, {FileMode::Executable, 0022, 0755},
        {FileMode::OwnerOnly, 0000, 0600},  {FileMode::Standard, 0022, 0644},
        {FileMode::Standard, 0077, 0600},
    };
    testing::ScratchDir dir;
    for (const auto& c : cases) {
        // The umask belongs to the whole process. It is put back before the first ASSERT, which
        // could otherwise leave the test with the changed one in force.
        const mode_t saved = ::umask(c.umask);
        // The same name is used each time, so later cases also replace a file with another mode:
        // the third must turn 0755 into 0600.
        auto replaced = replace_file_contents(dir / "f", "x", c.mode);
        ::umask(saved);
        ASSERT_TRUE(replaced.ok()) << replaced.error().display();
        struct stat info {};
        ASSERT_EQ(::stat((dir / "f").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.expected)
            << "mode " << static_cast<int>(c.mode) << ", umask " << std::oct << c.umask;
    }
}

// Bool() yields false and true, and the lambda turns them into readable endings for the test
// names.
INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, FolderLinks, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openat2" : "walk"; });

}  // namespace
}  // namespace mirvak::platform
