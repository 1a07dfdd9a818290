#include "platform/system_tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "support/scratch_dir.hpp"

namespace mirvak::platform {
namespace {

namespace fs = std::filesystem;

// A tool of the same name earlier in PATH (or in the current folder) is never
// the one named: only root's own folders are looked in.
TEST(SystemTool, NamesRootsFoldersNeverPath) {
    testing::ScratchDir dir;
    for (const char* name : {"sh", "lsblk", "mirvak-no-such-tool"}) {
        std::ofstream(dir / name) << "#!/bin/sh\n";
        fs::permissions(dir / name, fs::perms::owner_all);
    }
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path != nullptr ? old_path : "";
    ::setenv("PATH", (dir.path().string() + ":" + saved).c_str(), 1);
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir.path());

    const fs::path sh = system_tool("sh");
    const fs::path missing = system_tool("mirvak-no-such-tool");

    fs::current_path(old_cwd);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(sh == "/usr/sbin/sh" || sh == "/usr/bin/sh" || sh == "/sbin/sh" || sh == "/bin/sh")
        << sh;
    EXPECT_TRUE(fs::is_regular_file(sh));
    EXPECT_EQ(missing, "/usr/bin/mirvak-no-such-tool");
}

}  // namespace
}  // namespace mirvak::platform
