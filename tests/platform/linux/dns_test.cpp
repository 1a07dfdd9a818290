#include "platform/dns.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>

#include "core/log.hpp"
#include "core/runtime.hpp"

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
        saved_path_ = path != nullptr ? path : "";
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    void run() {
        boost::asio::co_spawn(runtime::tasks(), flush_dns(), boost::asio::use_future).get();
    }
    fs::path dir_;
    std::string saved_path_;
};

TEST_F(FlushDns, RunsTheToolSilently) {
    // A stand-in tool that records how it was called and talks on both streams.
    const fs::path tool = dir_ / "resolvectl";
    {
        std::ofstream script(tool);
        script << "#!/bin/sh\necho \"$@\" > " << (dir_ / "args").string()
               << "\necho out\necho err >&2\nexit 1\n";
    }
    fs::permissions(tool, fs::perms::owner_all);
    ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
    log::Capture capture;
    run();
    std::ifstream args(dir_ / "args");
    std::string line;
    std::getline(args, line);
    EXPECT_EQ(line, "flush-caches");
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(FlushDns, MissingToolIsOnlyAWarning) {
    ::setenv("PATH", dir_.c_str(), 1);
    log::Capture capture;
    run();
    const auto records = capture.records(kTarget);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].message,
              "flush_dns: spawn failed: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace mirvak::platform
