/*
 * Checks that flush_dns ignores a resolvectl planted at the front of PATH. The fixture saves PATH
 * and makes a folder for the planted script, which leaves a file behind if it ever runs. The test
 * then judges by that file and by the captured log records.
 */
#include "platform/dns.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/system_tools.hpp"

namespace mirvak::platform {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "mirvak_vpn_lib::platform::windows::dns";

class FlushDns : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("mirvak-dns-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        const char* path = std::getenv("PATH");
        // Copied, because the pointer from getenv may not outlive the setenv calls that follow.
        saved_path_ = path != nullptr ? path : "";
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    void run() {
        // Blocks until the coroutine has finished, so its effects and log records can be checked
        // right after.
        boost::asio::co_spawn(runtime::tasks(), flush_dns(), boost::asio::use_future).get();
    }
    fs::path dir_;
    std::string saved_path_;
};

// The tool is taken from root's folders only: one planted earlier in PATH does
// not run. Where the system has none, its absence is only a warning.
TEST_F(FlushDns, APlantedToolInPathIsNotRun) {
    const fs::path tool = dir_ / "resolvectl";
    {
        // The inner block closes the script before the flush: Linux refuses to execute a file
        // still open for writing.
        std::ofstream script(tool);
        script << "#!/bin/sh\necho \"$@\" > " << (dir_ / "ran").string() << "\n";
    }
    // Without the execute bit a PATH search would pass over the script, and the test would prove
    // nothing.
    fs::permissions(tool, fs::perms::owner_all);
    ::setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
    log::Capture capture;
    run();
    EXPECT_FALSE(fs::exists(dir_ / "ran"));
    const auto records = capture.records(kTarget);
    if (fs::exists(system_tool("resolvectl"))) {
        for (const auto& record : records) {
            EXPECT_EQ(record.message.find("spawn failed"), std::string::npos) << record.message;
        }
    } else {
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log::Level::Warn);
        EXPECT_EQ(records[0].message,
                  "flush_dns: spawn failed: No such file or directory (os error 2)");
    }
}

}  // namespace
}  // namespace mirvak::platform
