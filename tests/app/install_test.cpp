/*
 * Tests how the program installs itself: deciding whether it already lies in the install folder,
 * and if not, copying itself there, making a desktop launcher and starting the copy. The folder
 * check is called directly, while the rest runs a probe program placed at chosen paths. The scoped
 * environment variables steer the probe and are inherited by the copy it starts. Results come back
 * in two ways: the captured output of the first process, and a marker file to which a program that
 * goes on adds its own path.
 */
#include "app/install.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/file.hpp"
#include "support/child.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::app {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::read_file;
using testing::ScopedEnv;
using testing::ScratchDir;

// Paths are compared component by component as text. A folder that merely begins with the same
// letters is outside, letter case counts, and ".." is not resolved, so a path that would lead
// inside still counts as outside.
TEST(InstallFolderTest, ComparesWholeComponents) {
    const struct {
        const char* exe;
        bool inside;
    } cases[] = {
        {"/home/u/.config/mirvak-vpn/mirvak-vpn.exe", true},
        {"/home/u/.config/mirvak-vpn/sub/deeper/mirvak-vpn.exe", true},
        {"/home/u/.config/mirvak-vpn/another-name", true},
        {"/home/u/.config/mirvak-vpn-old/mirvak-vpn.exe", false},
        {"/home/u/.config/mirvak-vp/mirvak-vpn.exe", false},
        {"/home/u/.config/Mirvak-VPN/mirvak-vpn.exe", false},
        {"/home/u/.config/other/../mirvak-vpn/mirvak-vpn.exe", false},  // not resolved
        {"/home/u/.config", false},
        {"mirvak-vpn/mirvak-vpn.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        EXPECT_EQ(is_inside_folder(c.exe, "/home/u/.config/mirvak-vpn"), c.inside);
        // A trailing separator on the folder changes nothing.
        EXPECT_EQ(is_inside_folder(c.exe, "/home/u/.config/mirvak-vpn/"), c.inside);
    }
}

#ifndef _WIN32
// Every file and folder below `root` but the ones named in `except`.
std::set<fs::path> tree(const fs::path& root, const std::set<fs::path>& except) {
    std::set<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Paths alone are collected, so comparing two results shows files that appeared or
        // vanished but not changed content. The marker is excepted by its callers because the
        // probe writes it on a normal run.
        if (!except.contains(entry.path())) {
            found.insert(entry.path());
        }
    }
    return found;
}

// The probe runs the real self-install step in a process of its own, as the program
// does at start: where it lies decides what it does, and a relaunched copy runs it again.
class SelfInstallTest : public ::testing::Test {
protected:
    // The paths below are built from this one and from each other, so the order of declaration has
    // to stay. The environment variables come last and are restored before the folder is removed.
    ScratchDir dir;
    fs::path appdata = dir / "App Data";
    fs::path folder = appdata / "mirvak-vpn";
    fs::path target = folder / "mirvak-vpn.exe";
    fs::path desktop = dir / "Desktop";
    fs::path marker = dir / "went-on";
    ScopedEnv appdata_env{"APPDATA", appdata.string()};
    ScopedEnv desktop_env{"XDG_DESKTOP_DIR", desktop.string()};
    // Tells the probe where to note that it went on. A relaunched copy inherits it, which is how a
    // process the test did not start can still be observed.
    ScopedEnv marker_env{"MVK_PROBE_MARKER", marker.string()};

    // The desktop folder exists before each test, so a missing launcher is not due to a missing
    // folder.
    void SetUp() override { fs::create_directories(desktop); }

    static fs::path place_probe(const fs::path& path) {
        fs::create_directories(path.parent_path());
        // Without an overwrite option this fails if the destination exists, so a path can be used
        // again only after it has been cleared.
        fs::copy_file(MIRVAK_INSTALL_PROBE, path);
        return path;
    }

    static platform::RunOutput run(const fs::path& program) {
        auto outcome = platform::run_to_end(program, {}, platform::Output::Capture);
        EXPECT_TRUE(outcome) << outcome.error().display();
        // A program that could not be started becomes exit code -1 with empty output, so the
        // caller's expectations fail without reading a missing result.
        return outcome ? *outcome : platform::RunOutput{-1, {}};
    }

    // The copies that went on, once `count` of them have; relaunched copies run on
    // their own, so this waits for them a while.
    std::string went_on(std::size_t count) const {
        std::string text;
        // At most 400 rounds of 25 milliseconds, about 10 seconds. When they run out, the text
        // found so far is returned and the caller's comparison fails with it.
        for (int i = 0; i < 400; ++i) {
            text = read_file(marker);
            // Counts line ends and not paths, so a line still being written does not count as
            // finished.
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return text;
    }
};

TEST_F(SelfInstallTest, InsideTheInstallFolderNothingIsDone) {
    // The name and depth do not matter: the expected file, a subfolder and another file name must
    // all count as installed.
    for (const auto& where : {target, folder / "sub" / "mirvak-vpn.exe", folder / "renamed"}) {
        SCOPED_TRACE(where);
        // Clears the copy and the marker of the previous round; otherwise its leftovers would show
        // up in the tree and in the marker text.
        fs::remove_all(appdata);
        fs::remove(marker);
        place_probe(where);
        const auto before = tree(dir.path(), {marker});

        const auto result = run(where);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.output, "went on\n");
        EXPECT_EQ(tree(dir.path(), {marker}), before);
        EXPECT_EQ(went_on(1), where.string() + "\n");
    }
}

// The neighbour's name begins with the install folder's name, so a plain prefix test on the path
// would take it for installed and do nothing.
TEST_F(SelfInstallTest, FromANeighbourFolderItCopiesLinksAndRelaunches) {
    const fs::path probe = place_probe(appdata / "mirvak-vpn-old" / "mirvak-vpn.exe");

    const auto result = run(probe);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "");  // ended at once: it did not go on itself
    EXPECT_EQ(read_file(target), read_file(probe));
    const auto launcher = read_file(desktop / "Mirvak VPN.desktop");
    // The command is quoted because the path holds a blank ("App Data"); the working folder on the
    // Path line stands without quotes.
    EXPECT_NE(launcher.find("Exec=\"" + target.string() + "\"\n"), std::string::npos) << launcher;
    EXPECT_NE(launcher.find("Path=" + folder.string() + "\n"), std::string::npos) << launcher;
    // The copy that was started found itself installed and went on.
    EXPECT_EQ(went_on(1), target.string() + "\n");
}

TEST_F(SelfInstallTest, FailedShortcutIsAWarningAndTheCopyStillStarts) {
    const fs::path blocker = dir / "blocker";
    std::ofstream(blocker) << "a file where the desktop's parent should be";
    // Overrides the fixture's desktop for this test. Its parent is a plain file, so writing the
    // launcher fails while the copy is not affected.
    ScopedEnv broken_desktop("XDG_DESKTOP_DIR", (blocker / "Desktop").string());
    const fs::path probe = place_probe(dir / "Downloads" / "mirvak-vpn.exe");

    const auto result = run(probe);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output,
              "WARN mirvak_vpn_lib::app::install install: shortcut creation failed: Platform: "
              "write launcher " +
                  (blocker / "Desktop" / "Mirvak VPN.desktop").string() +
                  ": Not a directory (os error 20)\n");
    EXPECT_EQ(read_file(target), read_file(probe));
    // The marker names the installed path and not the one in Downloads: the failed launcher did
    // not stop the relaunch.
    EXPECT_EQ(went_on(1), target.string() + "\n");
}

TEST_F(SelfInstallTest, RunningInstalledCopyMakesTheCopyFailNamingBothPaths) {
    fs::create_directories(folder);
    fs::copy_file("/bin/sleep", target);
    // Linux refuses to open a program file for writing while it runs, so the copy fails with error
    // 26.
    Child installed(target.string(), {"30"});
    const fs::path probe = place_probe(dir / "Downloads" / "mirvak-vpn.exe");

    const auto result = run(probe);
    EXPECT_EQ(result.exit_code, 0);
    // The escaped bytes are the UTF-8 arrow between source and destination. The "went on" line
    // after the error shows that the program carries on from where it is.
    EXPECT_EQ(result.output, "self-install failed: Platform: copy " + probe.string() +
                                 " \xE2\x86\x92 " + target.string() +
                                 ": Text file busy (os error 26)\nwent on\n");
    EXPECT_EQ(read_file(target), read_file("/bin/sleep"));
    // The launcher comes after the copy, so a failed copy must not leave one that points at the
    // old program.
    EXPECT_FALSE(fs::exists(desktop / "Mirvak VPN.desktop"));
    EXPECT_EQ(went_on(1), probe.string() + "\n");
}

// A link where the installed copy goes is refused: the file it points to keeps
// its content, and the program goes on where it is.
TEST_F(SelfInstallTest, ALinkAtTheInstalledNameIsNotWrittenThrough) {
    fs::create_directories(folder);
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "outside";
    fs::create_symlink(victim, target);
    const fs::path probe = place_probe(dir / "Downloads" / "mirvak-vpn.exe");

    const auto result = run(probe);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "self-install failed: Platform: copy " + probe.string() +
                                 " \xE2\x86\x92 " + target.string() + ": " +
                                 platform::refused_link(target).display() + "\nwent on\n");
    // Content is compared, not mere existence: writing through the link would have replaced this
    // text with the probe.
    EXPECT_EQ(read_file(victim), "outside");
    EXPECT_EQ(went_on(1), probe.string() + "\n");
}

TEST_F(SelfInstallTest, WithoutAppDataNothingIsCreated) {
    ScopedEnv no_appdata("APPDATA", std::nullopt);
    const fs::path probe = place_probe(dir / "Downloads" / "mirvak-vpn.exe");
    // Taken after the probe is placed, so the probe itself is part of both trees and whatever else
    // appears is a fault of the step.
    const auto before = tree(dir.path(), {marker});

    const auto result = run(probe);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "self-install failed: Platform: APPDATA is not set\nwent on\n");
    EXPECT_EQ(tree(dir.path(), {marker}), before);
}
#else
TEST(SelfInstallTest, LinuxProbe) {
    GTEST_SKIP() << "the probe is a Linux program and the expectations are the Linux desktop "
                    "launcher and errno texts; the Windows self-install runs through the exe";
}
#endif

}  // namespace
}  // namespace mirvak::app
