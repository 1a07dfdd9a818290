// What only the Linux side makes: a named pipe under a store's name, and the
// temporary files of its atomic writes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "shell/store.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::shell {
namespace {

namespace fs = std::filesystem;

TEST(StorePipe, APipeUnderTheNameIsSetAsideWithoutWaitingForAWriter) {
    testing::ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.json").c_str(), 0600), 0);
    StoreRegistry stores(dir.path(),
                         [](std::uint64_t, const std::string&, bool, const nlohmann::json&) {});
    auto rid = stores.load("pipe.json");
    ASSERT_TRUE(rid.ok()) << rid.error();
    EXPECT_EQ(*stores.length(*rid), 0u);
    ASSERT_TRUE(stores.set(*rid, "a", 1).ok());
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "pipe.json"));
    int pipes = 0;
    for (const auto& item : fs::directory_iterator(dir.path())) {
        pipes += item.status().type() == fs::file_type::fifo;
    }
    EXPECT_EQ(pipes, 1);
}

struct StoreTemporaries : ::testing::Test {
    testing::ScratchDir scratch;
    const fs::path folder_ = scratch.path();
    StoreRegistry make() {
        return StoreRegistry(folder_, [](auto&&...) {});
    }
};

TEST_F(StoreTemporaries, LeftoversOfKilledWritesAreRemovedAtLoadAndNewWritesNeverMeetThem) {
    // What a write killed midway leaves, under every pid and counter a later run may have.
    for (int n = 0; n < 4; ++n) {
        std::ofstream(folder_ / (".settings.json.tmp-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(n)))
            << "{\"half";
    }
    std::ofstream(folder_ / ".other.json.tmp-1-0") << "not ours";
    StoreRegistry stores = make();
    auto rid = stores.load("settings.json");
    ASSERT_TRUE(rid.ok());
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder_)) {
        names.push_back(item.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{".other.json.tmp-1-0"});

    // A leftover with this run's own pid and counter does not make a write fail.
    for (int n = 0; n < 8; ++n) {
        std::ofstream(folder_ / (".settings.json.tmp-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(n)))
            << "{\"half";
    }
    for (int n = 0; n < 8; ++n) {
        ASSERT_TRUE(stores.set(*rid, "n", n).ok());
    }
}

}  // namespace
}  // namespace mirvak::shell
