// The system tools that the program runs: the DNS cache flush and the disk-serial tool.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "device/hwid.hpp"
#include "platform/child_process.hpp"
#include "platform/crypto.hpp"
#include "platform/dns.hpp"
#include "platform/env.hpp"

namespace mirvak::platform {
namespace {

TEST(WinSystemTools, DnsFlushRunsWithoutAWarningWhateverTheToolAnswers) {
    log::Capture capture;
    boost::asio::co_spawn(runtime::tasks(), flush_dns(), boost::asio::use_future).get();
    EXPECT_TRUE(capture.records("mirvak_vpn_lib::platform::windows::dns").empty());
}

TEST(WinSystemTools, DeviceIdentifierDigestsWhatTheDiskToolWrote) {
    const auto tool = disk_serial_tool();
    EXPECT_EQ(tool.program, "wmic");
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

}  // namespace
}  // namespace mirvak::platform
