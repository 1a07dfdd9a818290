/*
 * Sends get_ping through the dispatcher and checks the three shapes of its answer: a text of
 * digits, an object with code and message from the handler, or a plain text when the argument
 * itself cannot be read. The loopback test needs ICMP sockets and the timeout test needs root, so
 * each skips itself where the system does not allow them. The timeout test builds a silent address
 * of its own, so it depends on no outside network.
 */
#include "handlers/network_handler.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <regex>

#include "handlers/dispatcher.hpp"
#include "platform/child_process.hpp"
#include "support/invocation_probe.hpp"

namespace mirvak {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::InvocationProbe;

// Takes JSON rather than a string so that a target of the wrong type can be sent as well. A
// missing answer is recorded as a failure and returned as unresolved with null, because gtest's
// ASSERT macros cannot return from a function that has a result.
Answer ping(const nlohmann::json& target) {
    InvocationProbe probe;
    Invocation invocation = probe.make("get_ping", {{"target", target}});
    EXPECT_TRUE(invoke_handler(invocation));
    const auto answer = probe.wait(10s);
    if (!answer) {
        ADD_FAILURE() << "get_ping did not answer";
        return {false, nullptr};
    }
    return *answer;
}

// Wine has no IPv6 echo: the call's own error, as the Windows layer words it.
const std::string kNotImplemented = IoError::from_os(120).display();

// Only the error that names the opening of the socket counts as not allowed. Any other ping error
// gives true, so that the tests run and show it instead of being skipped.
bool can_open_icmp_sockets() {
    const auto probe = ping_blocking(Ipv4Address{127, 0, 0, 1});
    return probe.ok() || probe.error().find("open ICMP socket") == std::string::npos;
}

TEST(GetPing, LoopbackAnswersDigitTexts) {
    if (!can_open_icmp_sockets()) {
        GTEST_SKIP() << "ICMP sockets are not allowed here: run as root or widen "
                        "net.ipv4.ping_group_range";
    }
    // Whole numbers without leading zeros: "0" and "12" match, "012", "0.4" and "-1" do not.
    const std::regex digits("0|[1-9][0-9]*");
    for (const char* target : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(target);
        const auto answer = ping(target);
        if (!answer.resolved &&
            answer.value.dump().find("Icmp6CreateFile: " + kNotImplemented) != std::string::npos) {
            GTEST_SKIP() << "this system does not implement Icmp6CreateFile";
        }
        ASSERT_TRUE(answer.resolved) << answer.value.dump();
        ASSERT_TRUE(answer.value.is_string()) << "a JSON text, not a number";
        EXPECT_TRUE(std::regex_match(answer.value.get<std::string>(), digits)) << answer.value;
    }
}

TEST(GetPing, RefusesAnythingButAnAddressLiteral) {
    const char* targets[] = {"localhost", "example.com", "127.0.0.1:80", "[::1]", "[::1]:443",
                             "::1%lo",    " 127.0.0.1",  "127.0.0.1 ",   "",      "   ",
                             "01.2.3.4",  "0127.0.0.1",  "127.1",        "::1\n"};
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        const auto answer = ping(target);
        ASSERT_FALSE(answer.resolved);
        // The target stands in the message exactly as it was sent, blanks and line end included.
        EXPECT_EQ(answer.value, (nlohmann::json{
                                    {"code", "network"},
                                    {"message", std::string("Network: invalid target ") + target +
                                                    ": invalid IP address syntax"},
                                }));
    }
}

TEST(GetPing, NonTextTargetIsRefusedByTheShell) {
    // The number fails in the argument reading, before any address is parsed, so the answer is a
    // plain text and not the object with a code.
    const auto answer = ping(8);
    ASSERT_FALSE(answer.resolved);
    ASSERT_TRUE(answer.value.is_string());
    EXPECT_TRUE(answer.value.get<std::string>().starts_with(
        "invalid args `target` for command `get_ping`: "))
        << answer.value;
}

#ifndef _WIN32
// A network namespace of the test's own, reached over a veth pair, that ignores echo
// requests: its address is routed from here but never answers.
class SilentNamespace {
public:
    // Names and addresses come from the pid, to keep test runs going on at the same time apart.
    // The pid is cut to five digits for the interfaces, as Linux allows them 15 characters and
    // "mvkpo" takes five.
    SilentNamespace() {
        const auto pid = static_cast<unsigned>(::getpid());
        name_ = "mvk-ping-" + std::to_string(pid);
        const std::string outer = "mvkpo" + std::to_string(pid % 100000);
        const std::string inner = "mvkpi" + std::to_string(pid % 100000);
        // A /30 of the benchmarking range 198.18.0.0/15, picked by pid.
        const unsigned block = (pid % 32768) * 4;
        const std::string prefix = "198." + std::to_string(18 + block / 65536) + "." +
                                   std::to_string(block / 256 % 256) + ".";
        const std::string here = prefix + std::to_string(block % 256 + 1);
        address_ = prefix + std::to_string(block % 256 + 2);
        // The steps build on each other: the namespace must exist before the peer can be put in
        // it, and both ends need an address and must be up. The chain stops at the first failure
        // and leaves ok_ false.
        ok_ = ip({"netns", "add", name_}) &&
              ip({"link", "add", outer, "type", "veth", "peer", "name", inner, "netns", name_}) &&
              ip({"addr", "add", here + "/30", "dev", outer}) && ip({"link", "set", outer, "up"}) &&
              ip({"-n", name_, "addr", "add", address_ + "/30", "dev", inner}) &&
              ip({"-n", name_, "link", "set", inner, "up"}) &&
              ip({"netns", "exec", name_, "sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"});
    }
    // Runs after a setup that failed halfway too, so whatever was made by then is removed; the
    // result does not matter here.
    ~SilentNamespace() { ip({"netns", "del", name_}); }  // takes the veth pair with it

    bool ok() const { return ok_; }
    const std::string& address() const { return address_; }

private:
    // A tool that started but reported an error counts as failed, just like one that could not be
    // started.
    static bool ip(const std::vector<std::string>& args) {
        const auto run = platform::run_to_end("ip", args, platform::Output::Discard);
        return run.ok() && run->exit_code == 0;
    }

    std::string name_;
    std::string address_;
    bool ok_ = false;
};

TEST(GetPing, UnansweredAddressFailsAfterAboutASecond) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to create a network namespace and a veth pair";
    }
    SilentNamespace silent;
    if (!silent.ok()) {
        GTEST_SKIP() << "could not set up the silent namespace (is iproute2 installed?)";
    }
    const auto started = std::chrono::steady_clock::now();
    const auto answer = ping(silent.address());
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value["code"], "network");
    EXPECT_TRUE(answer.value["message"].get<std::string>().starts_with("Network: ping failed: "))
        << answer.value;
    // The lower bound shows that the ping really waited: an unreachable route would fail at once.
    // The upper bound leaves room for a slow machine and stays well below the ten seconds that
    // ping() itself waits.
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 3s);
}
#else
// Keeps the same test name on Windows, so that it is reported as skipped there rather than
// missing.
TEST(GetPing, UnansweredAddressFailsAfterAboutASecond) {
    GTEST_SKIP() << "the silent address is a Linux network namespace behind a veth pair";
}
#endif

}  // namespace
}  // namespace mirvak
