#include "platform/shortcut.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/child_process.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::ScratchDir;

Result<void> make_launcher(const fs::path& desktop, const fs::path& target,
                           const fs::path& working_dir) {
    boost::asio::io_context io;
    std::optional<Result<void>> outcome;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            outcome = co_await create_shortcut(desktop, "Mirvak VPN", target, working_dir);
        },
        boost::asio::detached);
    io.run();
    return std::move(*outcome);
}

// Waits until the file exists and holds two lines; the launched program runs on its own.
std::string await_two_lines(const fs::path& path) {
    for (int i = 0; i < 200; ++i) {
        const auto text = read_file(path);
        if (std::count(text.begin(), text.end(), '\n') >= 2) {
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return read_file(path);
}

// The launcher is checked the way a desktop uses it: validated by the desktop-entry
// tools and started through GIO, which must run the target in the working folder
// however odd the characters of their paths. ("%" is left out: GIO looks for the
// program before it undoes the "%%" escape, so it cannot start such a path at all.)
TEST(DesktopLauncher, StartsTheTargetInItsFolder) {
    ScratchDir dir;
    const fs::path desktop = dir / "Desktop";
    fs::create_directories(desktop);
    const fs::path folder = dir / "app \"quoted\" $HOME `tick` back\\slash";
    fs::create_directories(folder);
    const fs::path target = folder / "run me.exe";
    const fs::path report = dir / "report.txt";
    {
        std::ofstream script(target);
        script << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$(pwd -P)\" > \"$MVK_REPORT\"\n";
    }
    fs::permissions(target, fs::perms::owner_all);
    ScopedEnv report_env("MVK_REPORT", report.string());

    // Written twice: the second replaces the first and leaves nothing else behind.
    ASSERT_TRUE(make_launcher(desktop, target, folder));
    ASSERT_TRUE(make_launcher(desktop, target, folder));
    const fs::path launcher = desktop / "Mirvak VPN.desktop";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(desktop)) {
        files.push_back(entry.path());
    }
    EXPECT_EQ(files, std::vector{launcher});
    struct stat info {};
    ASSERT_EQ(::stat(launcher.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    const auto validate = run_to_end("desktop-file-validate", {launcher.string()}, Output::Capture);
    ASSERT_TRUE(validate) << validate.error().display();
    EXPECT_EQ(validate->exit_code, 0) << validate->output;

    const auto launched = run_to_end("gio", {"launch", launcher.string()}, Output::Discard);
    ASSERT_TRUE(launched) << launched.error().display();
    ASSERT_EQ(launched->exit_code, 0);
    EXPECT_EQ(await_two_lines(report),
              target.string() + "\n" + fs::canonical(folder).string() + "\n");
}

TEST(DesktopLauncher, UnwritableDesktopIsAPlatformError) {
    ScratchDir dir;
    const fs::path not_a_folder = dir / "file";
    std::ofstream(not_a_folder) << "x";
    const auto outcome = make_launcher(not_a_folder, dir / "app" / "mirvak-vpn.exe", dir / "app");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "Platform: write launcher " +
                                             (not_a_folder / "Mirvak VPN.desktop").string() +
                                             ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace mirvak::platform
