// Links in a folder the program writes to, under Wine. Wine cannot make a
// junction (it has no reparse point support to set one), but it shows a Linux
// link to a folder as a reparse point: 80-windows.sh puts one in a program
// folder of its own (MIRVAK_TEST_LINKS: program/linked -> outside).
#include <gtest/gtest.h>

#include "platform/file.hpp"
#include "support/update_stand_in.hpp"

namespace mirvak::platform {
namespace {

namespace fs = std::filesystem;

TEST(WindowsFolderLinks, ALinkedFolderIsRefusedAndNothingIsWrittenOutside) {
    const fs::path links = testing::script_folder("MIRVAK_TEST_LINKS");
    const fs::path program = links / "program";
    auto base = Folder::open(program);
    ASSERT_TRUE(base.ok()) << base.error().display();
    for (const bool create : {true, false}) {
        auto refused = base->folder(fs::path("linked") / "deeper", create);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().display(), refused_link(program / "linked").display());
    }
    auto checked = base->refuse_link("linked");
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().display(), refused_link(program / "linked").display());
    // The same folder reached by its own name is fine.
    auto outside = Folder::open(links / "outside");
    ASSERT_TRUE(outside.ok()) << outside.error().display();
    EXPECT_TRUE(fs::is_empty(links / "outside"));
}

}  // namespace
}  // namespace mirvak::platform
