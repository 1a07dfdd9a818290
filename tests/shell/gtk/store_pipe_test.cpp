// A store path naming a named pipe: only the Linux side can make one.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shell/store.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::shell {
namespace {

TEST(StorePipe, APipeUnderTheNameIsRefusedWithoutWaitingForAWriter) {
    testing::ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.json").c_str(), 0600), 0);
    StoreRegistry stores(dir.path(), [](std::uint64_t, const std::string&, bool,
                                        const nlohmann::json&) {});
    auto rid = stores.load("pipe.json");
    ASSERT_FALSE(rid.ok());
    EXPECT_NE(rid.error().find("not a regular file"), std::string::npos) << rid.error();
}

}  // namespace
}  // namespace mirvak::shell
