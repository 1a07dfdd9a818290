#include "shell/store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <span>
#include <thread>

#include "platform/file.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Change {
    std::uint64_t rid;
    std::string key;
    bool exists;
    json value;
};

// Up to `most` bytes of the file, read in one open.
std::string read_whole(const fs::path& file, std::size_t most) {
    auto in = platform::File::open_read(file);
    if (!in) {
        return {};
    }
    std::string seen(most, '\0');
    std::size_t filled = 0;
    while (filled < seen.size()) {
        auto n = in->read(std::span(seen).subspan(filled));
        if (!n || *n == 0) {
            break;
        }
        filled += *n;
    }
    seen.resize(filled);
    return seen;
}

class StoreTest : public ::testing::Test {
protected:
    StoreRegistry make() {
        return StoreRegistry(folder_, [this](std::uint64_t rid, const std::string& key, bool exists,
                                             const json& value) {
            changes_.push_back({rid, key, exists, value});
        });
    }
    json on_disk(const std::string& name) {
        std::ifstream in(folder_ / name);
        return json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    }

    testing::ScratchDir scratch_;
    const fs::path folder_ = scratch_.path();
    std::vector<Change> changes_;
};

TEST_F(StoreTest, OnePathIsOneStoreAndEverySetReachesDiskAndListeners) {
    StoreRegistry stores = make();
    auto rid = stores.load("settings.json");
    ASSERT_TRUE(rid.ok());
    EXPECT_EQ(*stores.load("settings.json"), *rid);
    EXPECT_EQ(stores.find("settings.json"), *rid);
    EXPECT_EQ(stores.find("other.json"), std::nullopt);
    // Loading a store that has no file writes nothing.
    EXPECT_FALSE(fs::exists(folder_ / "settings.json"));

    ASSERT_TRUE(stores.set(*rid, "whitelist", json::array({{{"name", "a.com"}}})).ok());
    ASSERT_TRUE(stores.set(*rid, "smart-mode", true).ok());
    EXPECT_EQ(on_disk("settings.json"),
              json({{"whitelist", json::array({{{"name", "a.com"}}})}, {"smart-mode", true}}));
    ASSERT_EQ(changes_.size(), 2u);
    EXPECT_EQ(changes_[1].key, "smart-mode");
    EXPECT_TRUE(changes_[1].exists);
    EXPECT_EQ(changes_[1].value, true);

    EXPECT_EQ(*stores.get(*rid, "smart-mode"), json::array({true, true}));
    EXPECT_EQ(*stores.get(*rid, "autostart"), json::array({nullptr, false}));
    EXPECT_EQ(*stores.length(*rid), 2u);
    EXPECT_TRUE(*stores.remove(*rid, "smart-mode"));
    EXPECT_FALSE(*stores.remove(*rid, "smart-mode"));
    EXPECT_FALSE(changes_.back().exists);
    EXPECT_EQ(on_disk("settings.json"), json({{"whitelist", json::array({{{"name", "a.com"}}})}}));
}

TEST_F(StoreTest, AFileFromAnEarlierRunIsLoadedWithUnknownKeysKept) {
    std::ofstream(folder_ / "settings.json") << R"({"smart-mode": false, "extra": {"x": 1}})";
    StoreRegistry stores = make();
    auto rid = stores.load("settings.json");
    ASSERT_TRUE(rid.ok());
    EXPECT_EQ(*stores.entries(*rid), json::array({json::array({"extra", {{"x", 1}}}),
                                                  json::array({"smart-mode", false})}));
    ASSERT_TRUE(stores.set(*rid, "autostart", true).ok());
    EXPECT_EQ(on_disk("settings.json")["extra"], json({{"x", 1}}));

    // Another writer changed the file: reload reads it again.
    std::ofstream(folder_ / "settings.json", std::ios::trunc) << R"({"only": 1})";
    ASSERT_TRUE(stores.reload(*rid).ok());
    EXPECT_EQ(*stores.keys(*rid), json::array({"only"}));
}

TEST_F(StoreTest, UnsafePathsAreErrors) {
    StoreRegistry stores = make();
    const std::string paths[] = {"", "/etc/passwd", "../outside.json", "a/../../b.json", "dir/.",
                                 // Cut at the NUL it would open the store folder itself.
                                 std::string("\0settings.json", 14),
                                 std::string("settings.json\0.bak", 18)};
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        auto rid = stores.load(path);
        ASSERT_FALSE(rid.ok());
        EXPECT_NE(rid.error().find("invalid store path"), std::string::npos) << rid.error();
    }
    EXPECT_TRUE(stores.load("nested/folder/store.json").ok());
    EXPECT_FALSE(stores.entries(999).ok());
}

// Whatever lies under the store's name, the program opens with an empty store
// and the old content is kept beside it; a pipe under the name: gtk/store_pipe_test.cpp.
TEST_F(StoreTest, AnUnusableFileIsMovedAsideAndTheStoreStartsEmpty) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated", "{\"whitelist\": [{\"name\": \"a.c"},
        {"empty", ""},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18)},
        {"array", "[1, 2]"},
        {"string", "\"settings\""},
        {"nul-filled", std::string(4096, '\0')},
        {"nested-20000", std::string(20000, '[') + std::string(20000, ']')},
        {"nested-in-object", "{\"a\": " + std::string(20000, '{') + std::string(20000, '}') + "}"},
        {"over-size", "{\"a\": \"" + std::string(kStoreFileLimits.max_bytes, 'x') + "\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = folder_ / c.name;
        fs::create_directories(folder);
        std::ofstream(folder / "settings.json", std::ios::binary) << c.bytes;
        StoreRegistry stores(folder, [](auto&&...) {});
        auto rid = stores.load("settings.json");
        ASSERT_TRUE(rid.ok()) << rid.error();
        EXPECT_EQ(*stores.length(*rid), 0u);

        std::vector<fs::path> aside;
        for (const auto& item : fs::directory_iterator(folder)) {
            aside.push_back(item.path());
        }
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(aside[0].filename().string().starts_with("settings.json.corrupt-20"))
            << aside[0];
        std::ifstream in(aside[0], std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);

        // The store works and its next file loads in a new run.
        ASSERT_TRUE(stores.set(*rid, "autostart", true).ok());
        StoreRegistry again(folder, [](auto&&...) {});
        EXPECT_EQ(*again.get(*again.load("settings.json"), "autostart"), json::array({true, true}));
    }
}

// A store named in letters outside ASCII is the file of that name, on every system
// whatever its code page, and so is the name it is moved aside to.
TEST_F(StoreTest, ANameOutsideAsciiNamesThatFile) {
    const std::string name = "настройки.json";
    const fs::path file = folder_ / fs::path(std::u8string(name.begin(), name.end()));
    StoreRegistry stores = make();
    auto rid = stores.load(name);
    ASSERT_TRUE(rid.ok()) << rid.error();
    ASSERT_TRUE(stores.set(*rid, "autostart", true).ok());
    EXPECT_EQ(json::parse(read_whole(file, 1024)), json({{"autostart", true}}));

    std::ofstream(file, std::ios::binary | std::ios::trunc) << "{\"a\":";
    ASSERT_TRUE(stores.reload(*rid).ok());
    EXPECT_EQ(*stores.length(*rid), 0u);
    std::vector<std::u8string> names;
    for (const auto& item : fs::directory_iterator(folder_)) {
        names.push_back(item.path().filename().u8string());
    }
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with(std::u8string(name.begin(), name.end()) + u8".corrupt-20"));
}

// A corrupt file whose name leaves no room for the set-aside name: the load ends, the
// store starts empty and the file stays where it is.
TEST_F(StoreTest, ACorruptFileWithTheLongestNameStillLoads) {
    const std::string name = std::string(250, 'a') + ".json";
    std::ofstream(folder_ / name, std::ios::binary) << "{\"a\":";
    StoreRegistry stores = make();
    auto rid = stores.load(name);
    ASSERT_TRUE(rid.ok()) << rid.error();
    EXPECT_EQ(*stores.length(*rid), 0u);
    EXPECT_TRUE(fs::exists(folder_ / name));
}

// Some editors write a byte-order mark: the settings are read, not set aside.
TEST_F(StoreTest, AByteOrderMarkIsSkipped) {
    std::ofstream(folder_ / "settings.json", std::ios::binary)
        << "\xEF\xBB\xBF{\"smart-mode\": true}";
    StoreRegistry stores = make();
    auto rid = stores.load("settings.json");
    ASSERT_TRUE(rid.ok());
    EXPECT_EQ(*stores.get(*rid, "smart-mode"), json::array({true, true}));
}

TEST_F(StoreTest, AFolderUnderTheNameIsMovedAsideAndReloadDoesTheSame) {
    fs::create_directories(folder_ / "settings.json" / "inside");
    StoreRegistry stores = make();
    auto rid = stores.load("settings.json");
    ASSERT_TRUE(rid.ok()) << rid.error();
    ASSERT_TRUE(stores.set(*rid, "a", 1).ok());

    // A second corrupt file found at reload: set aside too, under another name.
    std::ofstream(folder_ / "settings.json", std::ios::trunc) << "{";
    ASSERT_TRUE(stores.reload(*rid).ok());
    EXPECT_EQ(*stores.length(*rid), 0u);
    int set_aside = 0;
    for (const auto& item : fs::directory_iterator(folder_)) {
        set_aside += item.path().filename().string().starts_with("settings.json.corrupt-");
    }
    EXPECT_EQ(set_aside, 2);
}

TEST_F(StoreTest, AChangeThatWouldNotLoadAgainIsRefused) {
    StoreRegistry stores = make();
    auto rid = stores.load("settings.json");
    ASSERT_TRUE(stores.set(*rid, "kept", 1).ok());
    json deep = 1;
    for (std::size_t i = 0; i < kStoreFileLimits.max_depth; ++i) {
        deep = json::array({std::move(deep)});
    }
    const struct {
        const char* name;
        json value;
        const char* error;
    } cases[] = {
        {"deep", deep, "nested deeper than 128 levels"},
        {"large", std::string(kStoreFileLimits.max_bytes, 'x'), "larger than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = stores.set(*rid, "big", c.value);
        ASSERT_FALSE(set.ok());
        EXPECT_NE(set.error().find(c.error), std::string::npos) << set.error();
        EXPECT_FALSE(*stores.has(*rid, "big"));
    }
    EXPECT_EQ(on_disk("settings.json"), json({{"kept", 1}}));
}

TEST_F(StoreTest, AFailedWriteLeavesFileAndMemoryAsTheyWere) {
    StoreRegistry stores = make();
    auto rid = stores.load("sub/settings.json");
    ASSERT_TRUE(stores.set(*rid, "kept", 1).ok());
    // A plain file where the store's folder must be makes the write fail, root or not.
    fs::rename(folder_ / "sub", folder_ / "sub.saved");
    std::ofstream(folder_ / "sub") << "in the way";
    auto written = stores.set(*rid, "lost", 2);
    fs::remove(folder_ / "sub");
    fs::rename(folder_ / "sub.saved", folder_ / "sub");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(*stores.has(*rid, "lost"), false);
    EXPECT_EQ(on_disk("sub/settings.json"), json({{"kept", 1}}));
    EXPECT_EQ(changes_.size(), 1u);  // no change event for the failed set
}

TEST_F(StoreTest, AtomicWriteReplacesWholeFilesAndLeavesNothingBeside) {
    const fs::path file = folder_ / "sub" / "data.json";
    ASSERT_TRUE(write_file_atomically(file, "first").ok());
    ASSERT_TRUE(write_file_atomically(file, "second").ok());
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(file.parent_path())) {
        names.push_back(item.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"data.json"});
}

// A link put where a store's file goes (or where its temporary file would go)
// is replaced, never written through: what it points to keeps its content.
TEST_F(StoreTest, LinksAtTheFilesNameAreReplacedNotWrittenThrough) {
#ifdef _WIN32
    // Folder links are refused by the Windows folder tests; file links cannot be made here.
    GTEST_SKIP() << "MinGW's create_symlink is not implemented, and Wine's "
                    "CreateSymbolicLinkW reports success without making a link";
#endif
    testing::ScratchDir outside;
    const fs::path victim = outside / "victim";
    std::ofstream(victim) << "outside";
    const fs::path file = folder_ / "settings.json";
    fs::create_symlink(victim, file);
    fs::create_symlink(victim, folder_ / ".settings.json.tmp-1-0-0000000000000000");
    ASSERT_TRUE(write_file_atomically(file, "{}").ok());
    EXPECT_FALSE(fs::is_symlink(file));
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{}");
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "outside");
}

// A reader beside the writer sees one whole version or the other, never a
// shortened or mixed file: what a truncate-and-write would show.
TEST_F(StoreTest, AtomicWriteNeverShowsReadersAPartialFile) {
    const fs::path file = folder_ / "busy.json";
    const std::string versions[] = {std::string(256 * 1024, 'a'), std::string(96 * 1024, 'b')};
    ASSERT_TRUE(write_file_atomically(file, versions[0]).ok());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 1; i <= 200; ++i) {
            auto written = write_file_atomically(file, versions[i % 2]);
            EXPECT_TRUE(written.ok()) << written.error();
        }
        done = true;
    });
    int reads = 0;
    while (!done) {
        // Opened as the program reads its stores: on Windows shared for deletion,
        // else the rename's own hold on the new file refuses it for a moment.
        const std::string seen = read_whole(file, versions[0].size() + 1);
        if (seen != versions[0] && seen != versions[1]) {
            ADD_FAILURE() << "a read of " << seen.size() << " bytes";
            break;
        }
        ++reads;
#ifdef _WIN32
        // Windows replaces no file while it is open: a reader that never
        // pauses would hold every write off for good.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
#endif
    }
    writer.join();
    EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace mirvak::shell
