#include "app/uninstall_entry.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <filesystem>
#include <fstream>

#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::app {
namespace {

#ifndef _WIN32
namespace fs = std::filesystem;
using platform::RegistryValue;
using testing::ScopedEnv;
using testing::ScratchDir;

// Open descriptors of this process: a key left open shows up here.
long open_descriptors() {
    // The iterator holds a descriptor of its own while it counts. That adds the same one to both
    // counts, so they can be compared with each other but not read as exact numbers.
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

class UninstallEntryTest : public ::testing::Test {
protected:
    // Must stay ahead of data_home, which takes its path from it.
    ScratchDir dir;
    ScopedEnv data_home{"XDG_DATA_HOME", (dir / "data").string()};

    // The folder is the fourth field here although InstallLocation is written last; the order of
    // the fields is not the order of the stored values.
    static UninstallEntry entry_for(const std::string& folder) {
        return {"Mirvak VPN",
                "0.1.0",
                "Mirvak Corp.",
                folder,
                folder + "/mirvak-vpn.exe",
                folder + "/mirvak-uninstaller.exe"};
    }

    static std::vector<RegistryValue> stored() {
        // Opening goes through the create call, which keeps the values of a key that exists. A key
        // that is missing would come into being here, so reading is not free of effects.
        auto key =
            platform::create_registry_key(platform::RegistryHive::LocalMachine, UNINSTALL_KEY);
        EXPECT_TRUE(key);
        auto values = platform::read_registry_strings(*key);
        EXPECT_TRUE(values);
        return values ? *values : std::vector<RegistryValue>{};
    }

    fs::path values_file() const {
        return dir / "data" / "com.mirvak-vpn.app" / "registry" / "HKEY_LOCAL_MACHINE" /
               "SOFTWARE" / "Microsoft" / "Windows" / "CurrentVersion" / "Uninstall" / "MirvakVPN" /
               "values.json";
    }
};

// The entry is written twice with different folders. The second run must replace the paths without
// adding names, and the foreign value keeps both its content and its first place.
TEST_F(UninstallEntryTest, EveryStartRewritesTheSixValuesAndKeepsForeignOnes) {
    {
        // An installer's own value, there before the first start.
        auto key =
            platform::create_registry_key(platform::RegistryHive::LocalMachine, UNINSTALL_KEY);
        ASSERT_TRUE(key);
        ASSERT_TRUE(platform::set_registry_string(*key, "QuietUninstallString", "x /S"));
    }
    // Counted after the block above has closed its key; otherwise that descriptor would be part of
    // the starting count.
    const long descriptors = open_descriptors();
    ASSERT_TRUE(register_uninstall_entry(entry_for("/home/u/App Data/old/mirvak-vpn")));
    const std::string folder = "/home/u/App Data/mirvak-vpn";
    const auto second = register_uninstall_entry(entry_for(folder));
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(open_descriptors(), descriptors);

    EXPECT_EQ(stored(), (std::vector<RegistryValue>{
                            {"QuietUninstallString", "x /S"},
                            {"DisplayName", "Mirvak VPN"},
                            {"DisplayVersion", "0.1.0"},
                            {"Publisher", "Mirvak Corp."},
                            {"DisplayIcon", folder + "/mirvak-vpn.exe"},
                            // A bare path, blanks and all: no quotes are added.
                            {"UninstallString", folder + "/mirvak-uninstaller.exe"},
                            {"InstallLocation", folder},
                        }));
}

TEST_F(UninstallEntryTest, KeyThatCannotBeOpenedIsReportedAndLeftClosed) {
    // The data folder's name is taken by a plain file, so the key's folder below it cannot be made
    // and the error is "Not a directory".
    std::ofstream(dir / "data") << "not a folder";
    const long descriptors = open_descriptors();
    const auto outcome = register_uninstall_entry(entry_for("/x/mirvak-vpn"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), AppError::Kind::Platform);
    EXPECT_EQ(outcome.error().display(),
              "Platform: open HKLM uninstall key: Not a directory (os error 20)");
    EXPECT_EQ(open_descriptors(), descriptors);
}

// Caps the size of files this process writes for one scope, so that a write can be
// made to fail at a chosen point without touching the code under test.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write fails with an error that the code under test can report.
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = old_;
        // Lowers the soft limit alone. The hard limit stays as it was, so the destructor may raise
        // the soft one again without special rights.
        capped.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    // A copy would restore the limit and the handler a second time, possibly in the middle of
    // another cap.
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;
    // The limit is restored before the signal handler. The other way round, a write between the
    // two calls could still end the process.
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    sighandler_t old_handler_;
};

TEST_F(UninstallEntryTest, FailedWriteStopsTheEntryAndKeepsWhatWasWritten) {
    const auto entry = entry_for("/x/mirvak-vpn");
    {
        // The file as it stands with the first two values: the first two writes of
        // the entry fit under a cap of that size, the third ("Publisher") does not.
        auto key =
            platform::create_registry_key(platform::RegistryHive::LocalMachine, UNINSTALL_KEY);
        ASSERT_TRUE(key);
        ASSERT_TRUE(platform::set_registry_string(*key, "DisplayName", entry.display_name));
        ASSERT_TRUE(platform::set_registry_string(*key, "DisplayVersion", entry.display_version));
    }
    const auto size = fs::file_size(values_file());
    const long descriptors = open_descriptors();
    // Declared outside the block so that it outlives the cap: the checks and their reads run with
    // the normal limit back in place.
    Result<void> outcome;
    {
        // Writing the first two values again leaves the file at this size, which the cap still
        // allows. Adding "Publisher" makes it longer and fails.
        FileSizeCap cap(size);
        outcome = register_uninstall_entry(entry);
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "Platform: set Publisher: File too large (os error 27)");
    EXPECT_EQ(open_descriptors(), descriptors);
    // The two values from before remain readable, and none of the later ones appear: the entry
    // stops at the first failed write.
    EXPECT_EQ(stored(), (std::vector<RegistryValue>{{"DisplayName", "Mirvak VPN"},
                                                    {"DisplayVersion", "0.1.0"}}));
    // The failed write left no half-written file beside the values.
    EXPECT_EQ(std::distance(fs::directory_iterator(values_file().parent_path()),
                            fs::directory_iterator()),
              1);
}
#else
TEST(UninstallEntryTest, LinuxRegistryStandIn) {
    GTEST_SKIP() << "these drive the Linux registry stand-in (its file, descriptors, a file "
                    "size limit); the Windows registry calls are tested in platform/windows";
}
#endif

}  // namespace
}  // namespace mirvak::app
