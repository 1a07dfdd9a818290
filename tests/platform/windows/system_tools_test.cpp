// The system tools that the program runs: the DNS cache flush, the disk-serial tool
// and PowerShell for the desktop shortcut.
#include "platform/system_tools.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "device/hwid.hpp"
#include "platform/child_process.hpp"
#include "platform/crypto.hpp"
#include "platform/dns.hpp"
#include "platform/env.hpp"
#include "platform/shortcut.hpp"

namespace mirvak::platform {
namespace {

namespace fs = std::filesystem;

fs::path system_folder() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return fs::path(std::wstring(folder, length));
}

TEST(WinSystemTools, ToolsAreNamedByFullPathInTheSystemFolder) {
    const struct {
        fs::path tool;
        fs::path expected;
    } cases[] = {
        {system_tool("cmd.exe"), system_folder() / "cmd.exe"},
        {disk_serial_tool().program, system_folder() / "wbem" / "wmic.exe"},
        {system_tool(fs::path("WindowsPowerShell") / "v1.0" / "powershell.exe"),
         system_folder() / "WindowsPowerShell" / "v1.0" / "powershell.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.string());
        EXPECT_TRUE(c.tool.is_absolute());
        EXPECT_EQ(c.tool, c.expected);
        EXPECT_TRUE(fs::is_regular_file(c.tool));
    }
}

TEST(WinSystemTools, DnsFlushRunsWithoutAWarningWhateverTheToolAnswers) {
    log::Capture capture;
    boost::asio::co_spawn(runtime::tasks(), flush_dns(), boost::asio::use_future).get();
    EXPECT_TRUE(capture.records("mirvak_vpn_lib::platform::windows::dns").empty());
}

TEST(WinSystemTools, DeviceIdentifierDigestsWhatTheDiskToolWrote) {
    const auto tool = disk_serial_tool();
    EXPECT_EQ(tool.args, (std::vector<std::string>{"diskdrive", "get", "serialnumber"}));
    const auto run = run_to_end(tool.program, tool.args, Output::Capture);
    ASSERT_TRUE(run) << run.error().display();
    // Output that is not UTF-8 (a UTF-16 text with its byte-order mark, as some
    // systems' wmic writes into a pipe) adds nothing.
    const std::string expected = env_unicode("USERNAME").value_or("") +
                                 env_unicode("COMPUTERNAME").value_or("") +
                                 disk_part(run->output).value_or("");
    EXPECT_EQ(compute_hwid(tool), sha256_hex(expected));
}

// A working folder holding our marker program under every name a system tool of the
// program has, the way a downloads folder may hold them when the program is first
// started from there.
class PlantedTools : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per test: Wine may still hold one that a child just worked in.
        dir_ = fs::temp_directory_path() /
               ("mirvak-planted-" + std::to_string(GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        old_cwd_ = fs::current_path();
        fs::create_directories(dir_ / "desktop");
        for (const char* name : {"cmd.exe", "wmic.exe", "ipconfig.exe", "powershell.exe"}) {
            fs::copy_file(MIRVAK_PLANTED_TOOL, dir_ / name, fs::copy_options::overwrite_existing);
        }
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string ran() const {
        std::ifstream marker(dir_ / "planted-ran.txt");
        std::stringstream text;
        text << marker.rdbuf();
        return text.str();
    }
    fs::path dir_;
    fs::path old_cwd_;
};

TEST_F(PlantedTools, ThePlantedCopiesRunWhenStartedByTheirPath) {
    // Shows that the marker would be there if any of them had been started.
    ASSERT_TRUE(run_to_end(dir_ / "cmd.exe", {}, Output::Discard));
    EXPECT_NE(ran(), "");
}

TEST_F(PlantedTools, NoneRunsAtStartOnAnIdentifierRequestOrForTheShortcut) {
    boost::asio::co_spawn(runtime::tasks(), flush_dns(), boost::asio::use_future).get();
    EXPECT_EQ(ran(), "") << "flush_dns";
    (void)compute_hwid();
    EXPECT_EQ(ran(), "") << "compute_hwid";
    // The outcome depends on the prefix's PowerShell; only the planted copy matters.
    (void)boost::asio::co_spawn(runtime::tasks(),
                                create_shortcut(dir_ / "desktop", "Mirvak VPN",
                                                dir_ / "app" / "mirvak-vpn.exe", dir_ / "app"),
                                boost::asio::use_future)
        .get();
    EXPECT_EQ(ran(), "") << "create_shortcut";
}

TEST_F(PlantedTools, ChildrenDoNotWorkInTheProgramsCurrentFolder) {
    // cmd looks in its working folder first for a program named without a path.
    const auto run = run_to_end(system_tool("cmd.exe"), {"/C", "cd & ipconfig"}, Output::Capture);
    ASSERT_TRUE(run) << run.error().display();
    EXPECT_EQ(ran(), "");
    EXPECT_EQ(fs::path(run->output.substr(0, run->output.find('\r'))), system_folder());
}

}  // namespace
}  // namespace mirvak::platform
