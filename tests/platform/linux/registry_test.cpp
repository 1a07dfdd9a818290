/*
 * Checks the registry functions on Linux, where a key is a folder below the data home and its
 * string values sit in a values.json inside it. A key is created or opened by its
 * backslash-separated path, then written and read through the returned handle. The tests look at
 * the files as well as the results, covering replaced values, refused names, a damaged file and
 * writers running at the same time.
 */
#include "platform/registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::ScratchDir;

// The order of the members matters: the folder must exist before the variable points at it, and
// both are in place before a test body creates a key.
class FileRegistry : public ::testing::Test {
protected:
    ScratchDir dir;
    ScopedEnv data_home{"XDG_DATA_HOME", dir.path().string()};
    fs::path hive = dir / "com.mirvak-vpn.app" / "registry" / "HKEY_LOCAL_MACHINE";
};

TEST_F(FileRegistry, ValuesKeepTheirFirstPlaceAndNameWhenReplaced) {
    auto key = create_registry_key(RegistryHive::LocalMachine, "SOFTWARE\\Vendor\\Product");
    ASSERT_TRUE(key) << key.error().display();
    ASSERT_TRUE(set_registry_string(*key, "Name", "first"));
    ASSERT_TRUE(set_registry_string(*key, "Path", "C:\\Program Files\\x.exe"));
    // Value names match without regard to case, so this replaces "Name" and keeps both its old
    // spelling and its place before "Path".
    ASSERT_TRUE(set_registry_string(*key, "NAME", "second"));
    close_registry_key(*key);
    close_registry_key(*key);  // harmless
    EXPECT_FALSE(key->is_open());

    // Another opening of the same key sees the same values.
    auto again = create_registry_key(RegistryHive::LocalMachine, "SOFTWARE\\Vendor\\Product");
    ASSERT_TRUE(again);
    const auto values = read_registry_strings(*again);
    ASSERT_TRUE(values);
    EXPECT_EQ(*values, (std::vector<RegistryValue>{{"Name", "second"},
                                                   {"Path", "C:\\Program Files\\x.exe"}}));
    EXPECT_TRUE(fs::exists(hive / "SOFTWARE" / "Vendor" / "Product" / "values.json"));
    // Nothing but the values file is left in the key's folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(hive / "SOFTWARE" / "Vendor" / "Product"),
                            fs::directory_iterator()),
              1);
}

TEST_F(FileRegistry, KeyNamesThatWouldLeaveTheHiveAreRefused) {
    // An empty part, "." or "..", and a forward slash each make the whole name invalid, also at
    // the end, as in "A\\".
    for (const std::string subkey : {"", "A\\\\B", "..", "A\\..\\..\\B", "A/B", "A\\.", "A\\"}) {
        SCOPED_TRACE(subkey);
        auto key = create_registry_key(RegistryHive::LocalMachine, subkey);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().os_code(), EINVAL);
    }
    // Refusal comes before any folder is made, even for names whose first part is valid.
    EXPECT_FALSE(fs::exists(dir / "com.mirvak-vpn.app"));
}

TEST_F(FileRegistry, DamagedValuesFileIsNeitherReadNorOverwritten) {
    auto key = create_registry_key(RegistryHive::LocalMachine, "SOFTWARE\\Product");
    ASSERT_TRUE(key);
    const fs::path file = hive / "SOFTWARE" / "Product" / "values.json";
    // Cuts the JSON off in the middle of a string; the stream closes here, so the calls below meet
    // the damaged text.
    std::ofstream(file) << "{\"Name\": \"cut off";
    EXPECT_FALSE(set_registry_string(*key, "Name", "new"));
    EXPECT_FALSE(read_registry_strings(*key));
    EXPECT_EQ(read_file(file), "{\"Name\": \"cut off");
}

TEST_F(FileRegistry, ConcurrentWritersLoseNoValue) {
    constexpr int kWriters = 4;
    constexpr int kValuesEach = 20;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([w] {
            // Each writer has a key of its own, as separate processes would.
            auto key = create_registry_key(RegistryHive::LocalMachine, "SOFTWARE\\Shared");
            // In a thread a failed ASSERT only leaves this lambda; the missing values then show up
            // in the final count.
            ASSERT_TRUE(key);
            for (int v = 0; v < kValuesEach; ++v) {
                // Names run from "w0v0" to "w3v19" without repeats, so one lost update is enough
                // to bring the count below 4 * 20 = 80.
                const auto name = "w" + std::to_string(w) + "v" + std::to_string(v);
                ASSERT_TRUE(set_registry_string(*key, name, name));
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    auto key = create_registry_key(RegistryHive::LocalMachine, "SOFTWARE\\Shared");
    ASSERT_TRUE(key);
    const auto values = read_registry_strings(*key);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->size(), std::size_t{kWriters * kValuesEach});
}

}  // namespace
}  // namespace mirvak::platform
