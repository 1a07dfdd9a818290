/*
 * Checks how the hardware id is derived: the SHA-256 hex digest of user name, computer name and
 * disk part, joined in that order without separators. disk_part is tested alone on raw tool
 * output, then compute_hwid with programs that print chosen bytes, and last the get_hwid command
 * through the dispatcher. The names come from the environment, so each test sets USERNAME and
 * COMPUTERNAME before it asks for a digest.
 */
#include "device/hwid.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "handlers/dispatcher.hpp"
#include "platform/crypto.hpp"
#include "support/invocation_probe.hpp"
#include "support/printing_tool.hpp"
#include "support/scoped_env.hpp"

namespace mirvak {
namespace {

using testing::NotUnicode;
using testing::ScopedEnv;

// A stand-in for the disk tool: a real program that prints the given bytes.
platform::DiskSerialTool printing(const std::string& output, int exit_code = 0) {
    auto call = testing::printing_program(output, exit_code);
    return {std::move(call.program), std::move(call.args)};
}

// An empty part and nullopt differ: the first means that nothing was left after the header, the
// second that the output was not UTF-8. The header is removed in one pass, so the SerialNumber
// that forms when the inner one is cut out of SerialSerialNumberNumber stays.
TEST(DiskPart, RemovesTheHeaderAndTrimsOnlyTheEnds) {
    const struct {
        const char* name;
        std::string output;
        std::optional<std::string> part;
    } cases[] = {
        {"only the header", "SerialNumber  \r\r\n\r\r\n\r\r\n", ""},
        {"empty", "", ""},
        {"several drives", "SerialNumber  \r\r\nWD-123  \r\r\nS3Z 9  \r\r\n\r\r\n",
         "WD-123  \r\r\nS3Z 9"},
        {"every occurrence, exact case", "SerialNumberASerialNumberB serialnumber\n",
         "AB serialnumber"},
        {"removed once, not again", "SerialSerialNumberNumber", "SerialNumber"},
        {"Unicode white space", "\xe3\x80\x80 X1 \xc2\xa0\n", "X1"},
        {"not UTF-8", "SerialNumber\n\xff\xfe\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(disk_part(c.output), c.part);
    }
}

// The input column holds the plain text before hashing. A tool that cannot be started or prints
// invalid UTF-8 adds nothing, while a non-zero exit code does not discard what was printed.
TEST(ComputeHwid, DigestOfUserComputerAndDisks) {
    ScopedEnv user("USERNAME", "alice");
    ScopedEnv computer("COMPUTERNAME", "DESKTOP-7");
    const struct {
        const char* name;
        platform::DiskSerialTool tool;
        std::string input;
    } cases[] = {
        {"tool missing", {"/nonexistent/mirvak-no-disk-tool", {}}, "aliceDESKTOP-7"},
        {"only the header", printing("SerialNumber  \r\r\n\r\r\n\r\r\n"), "aliceDESKTOP-7"},
        {"several drives", printing("SerialNumber  \r\r\nWD-123  \r\r\nS3Z 9  \r\r\n\r\r\n"),
         "aliceDESKTOP-7WD-123  \r\r\nS3Z 9"},
        {"failing tool still counts", printing("SerialNumber\nAB12\n", 3), "aliceDESKTOP-7AB12"},
        {"output not UTF-8", printing("SerialNumber\n\xff\n"), "aliceDESKTOP-7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compute_hwid(c.tool), platform::sha256_hex(c.input));
    }
}

TEST(ComputeHwid, MissingOrUndecodableNamesAreLeftOut) {
    const auto disks = printing("SerialNumber\nXYZ\n");
    {
        ScopedEnv user("USERNAME", std::nullopt);
        ScopedEnv computer("COMPUTERNAME", "PC");
        EXPECT_EQ(compute_hwid(disks), platform::sha256_hex("PCXYZ"));
    }
    {
        // A value that does not decode is treated like an unset one: only XYZ from the disks
        // remains.
        ScopedEnv user("USERNAME", NotUnicode{"bob"});
        ScopedEnv computer("COMPUTERNAME", std::nullopt);
        EXPECT_EQ(compute_hwid(disks), platform::sha256_hex("XYZ"));
    }
    {
        // Nothing at all: the digest of the empty text.
        ScopedEnv user("USERNAME", std::nullopt);
        ScopedEnv computer("COMPUTERNAME", std::nullopt);
        EXPECT_EQ(compute_hwid({"/nonexistent/mirvak-no-disk-tool", {}}),
                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    }
    {
        // Values are taken as they are: no trimming, no case change.
        ScopedEnv user("USERNAME", " Alice ");
        ScopedEnv computer("COMPUTERNAME", "pc");
        EXPECT_EQ(compute_hwid(disks), platform::sha256_hex(" Alice pcXYZ"));
    }
}

TEST(GetHwid, AnswersTheSameDigestEveryTimeAndPerUser) {
    ScopedEnv computer("COMPUTERNAME", "DESKTOP-7");
    const std::regex digest("[0-9a-f]{64}");
    // Sends get_hwid through the dispatcher and waits for the reply. Without an answer it records
    // a failure and returns an empty string, which the digest pattern below does not match.
    const auto ask = [] {
        testing::InvocationProbe probe;
        Invocation invocation = probe.make("get_hwid");
        EXPECT_TRUE(invoke_handler(invocation));
        const auto answer = probe.wait();
        EXPECT_TRUE(answer.has_value() && answer->resolved);
        return answer ? answer->value.get<std::string>() : std::string();
    };
    std::string alice;
    {
        ScopedEnv user("USERNAME", "alice");
        alice = ask();
        EXPECT_TRUE(std::regex_match(alice, digest)) << alice;
        EXPECT_EQ(ask(), alice);
        // The command must agree with a direct call that uses the default disk tool.
        EXPECT_EQ(alice, compute_hwid());
    }
    // Only the user name changes here, so a digest kept from alice's calls would show up as an
    // equal answer.
    ScopedEnv user("USERNAME", "bob");
    EXPECT_NE(ask(), alice);
}

}  // namespace
}  // namespace mirvak
