/*
 * Sends the seal, unseal and forget commands through the dispatcher and checks how they are
 * refused; no case here expects a seal to succeed. Requests go through call(), which blocks until
 * the handler answers, and the answer is then examined as JSON. Refusals come in two shapes: a
 * bare string when the arguments cannot be read, and an object with code "platform" when a value
 * breaks a limit or the system offers no protection. The name rule is also tested directly,
 * without a dispatch.
 */
#include "handlers/secret_handler.hpp"

#include <gtest/gtest.h>

#include "handlers/dispatcher.hpp"
#include "support/invocation_probe.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Answer;
using testing::InvocationProbe;

// Turns the asynchronous answer into a return value. A command that stays silent for 30 seconds is
// recorded with ADD_FAILURE, since the ASSERT macros cannot be used in a function that returns a
// value, and the caller goes on with an unresolved null answer.
Answer call(const std::string& command, json args) {
    InvocationProbe probe;
    Invocation invocation = probe.make(command, std::move(args));
    EXPECT_TRUE(invoke_handler(invocation));
    const auto answer = probe.wait(30s);
    if (!answer) {
        ADD_FAILURE() << command << " did not answer";
        return {false, nullptr};
    }
    return *answer;
}

// Compared as a whole message by five rows of the table below, so a change to the handler's
// wording has to be made here too.
const std::string kNameRule =
    "Platform: a secret's name is 1 to 64 of the letters A-Z and a-z, the digits and \".\", \"_\", "
    "\"-\"";

TEST(SealSecret, RefusesWhatItCannotSealBeforeAskingTheSystem) {
    struct Case {
        const char* what;
        std::string command;
        json args;
        json error;
    };
    // Nested braces build JSON objects: {{"name", "n"}} becomes an object with one key. An absent
    // key needs json::object(), because empty braces would give null. The size rows go one past
    // the limit: 65 characters against 64, 65537 bytes against 64 * 1024 = 65536, and 262145
    // against 256 * 1024 = 262144.
    const std::vector<Case> cases = {
        {"arguments not an object", "seal_secret", json::array({"n", "s"}),
         "invalid args for command `seal_secret`: an object of named arguments is expected, not "
         "array"},
        {"no name",
         "seal_secret",
         {{"secret", "s"}},
         "invalid args `name` for command `seal_secret`: command seal_secret missing required key "
         "name"},
        {"no secret",
         "seal_secret",
         {{"name", "n"}},
         "invalid args `secret` for command `seal_secret`: command seal_secret missing required "
         "key secret"},
        {"an empty name",
         "seal_secret",
         {{"name", ""}, {"secret", "s"}},
         {{"code", "platform"}, {"message", kNameRule}}},
        {"a name with a path in it",
         "seal_secret",
         {{"name", "../x"}, {"secret", "s"}},
         {{"code", "platform"}, {"message", kNameRule}}},
        {"a name with a space",
         "seal_secret",
         {{"name", "vpn server"}, {"secret", "s"}},
         {{"code", "platform"}, {"message", kNameRule}}},
        {"a name of 65 characters",
         "seal_secret",
         {{"name", std::string(65, 'n')}, {"secret", "s"}},
         {{"code", "platform"}, {"message", kNameRule}}},
        {"a secret over 64 KiB",
         "seal_secret",
         {{"name", "n"}, {"secret", std::string(65537, 's')}},
         {{"code", "platform"},
          {"message", "Platform: a secret of more than 65536 bytes is not sealed"}}},
        {"no sealed text", "unseal_secret", json::object(),
         "invalid args `sealed` for command `unseal_secret`: command unseal_secret missing "
         "required key sealed"},
        {"a sealed text over 256 KiB",
         "unseal_secret",
         {{"sealed", std::string(262145, 's')}},
         {{"code", "platform"},
          {"message", "Platform: a sealed text of more than 262144 bytes is not opened"}}},
        {"no name to forget", "forget_secret", json::object(),
         "invalid args `name` for command `forget_secret`: command forget_secret missing "
         "required key name"},
        {"a name to forget with a path in it",
         "forget_secret",
         {{"name", "../x"}},
         {{"code", "platform"}, {"message", kNameRule}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.resolved);
        // Comparing whole JSON values also checks the shape: a bare string never equals an object
        // that carries the same text.
        EXPECT_EQ(answer.value, c.error);
    }
}

// Asks the rule itself, where nullopt means the name is accepted, so nothing has to be sealed.
// Lengths 1 and 64 are the two ends of the range, and "A-Z.0_9" is a literal name that mixes the
// permitted punctuation.
TEST(SealSecret, NamesAtTheEdgesOfTheRule) {
    for (const std::string& name : std::vector<std::string>{"n", std::string(64, 'n'),
                                                            "vpnServer.obfs_password", "A-Z.0_9"}) {
        EXPECT_EQ(refuse_secret_name(name), std::nullopt) << name;
    }
}

#ifndef _WIN32
TEST(SealSecret, WithoutProtectionFromTheSystemTheCommandsReject) {
    // A session bus address where nothing listens: no Secret Service can answer.
    const testing::ScratchDir dir;
    // Nothing creates "no-bus" in the scratch directory, so the address leads to no socket. It
    // must be in place before the first call below.
    const testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                                 "unix:path=" + (dir / "no-bus").string());
    // The names are valid, so the refusal cannot come from the name rule. std::pair deduces const
    // char* for the commands, which gives strings of different lengths one common type to loop
    // over.
    for (const auto& [command, args] :
         {std::pair{"seal_secret", json{{"name", "vpnServer.password"}, {"secret", "stand-in"}}},
          std::pair{"unseal_secret", json{{"sealed", "secret-service:vpnServer.password"}}},
          std::pair{"forget_secret", json{{"name", "vpnServer.password"}}}}) {
        SCOPED_TRACE(command);
        const auto answer = call(command, args);
        EXPECT_FALSE(answer.resolved);
        // Stops the test here if the answer is no object, because looking up a key in a string or
        // null would throw.
        ASSERT_TRUE(answer.value.is_object()) << answer.value;
        EXPECT_EQ(answer.value["code"], "platform");
        EXPECT_TRUE(answer.value["message"].get<std::string>().starts_with(
            "Platform: the Secret Service is not available"))
            << answer.value;
    }
}
#else
// Keeps the test's name in both builds, reported on Windows as skipped and not as passed.
TEST(SealSecret, WithoutProtectionFromTheSystemTheCommandsReject) {
    GTEST_SKIP() << "the protection that can be missing is Linux's Secret Service on the session "
                    "bus; Windows always has its data protection";
}
#endif

}  // namespace
}  // namespace mirvak
