/*
 * Passes whole invocations to invoke_handler and single arguments to the readers, and compares the
 * answers and error texts word for word. InvocationProbe makes each invocation and records what
 * comes back, so a test can tell a name that was not taken from one taken and answered. The
 * NOUPDATE cases change the process environment inside a scope, because the answer depends on it
 * at the time of the call. The argument tests call the readers directly, without the dispatcher.
 */
#include "handlers/dispatcher.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "handlers/connect_args.hpp"
#include "support/invocation_probe.hpp"
#include "support/scoped_env.hpp"

namespace mirvak {
namespace {

using testing::InvocationProbe;

TEST(Dispatcher, UnknownOrInexactNamesAreNotTaken) {
    // Each name is one step from a real one: a capital letter, a trailing blank, a prefix, nothing
    // at all, one letter too many. A lookup that folded case, trimmed or matched by prefix would
    // take one of them.
    for (const char* name : {"Get_skip_update_status", "get_skip_update_status ", "get_skip", "",
                             "get_skip_update_statuss"}) {
        SCOPED_TRACE(name);
        InvocationProbe probe;
        Invocation invocation = probe.make(name);
        EXPECT_FALSE(invoke_handler(invocation));
        // False has to mean untouched: had an answer gone out as well, the caller could not tell
        // that the command is still open.
        EXPECT_EQ(probe.answers(), 0);
    }
    EXPECT_EQ(command_not_found("Connect_vpn"), "Command Connect_vpn not found");
}

TEST(Dispatcher, SkipUpdateFollowsNoupdate) {
    {
        testing::ScopedEnv unset("NOUPDATE", std::nullopt);
        InvocationProbe probe;
        Invocation invocation = probe.make("get_skip_update_status");
        ASSERT_TRUE(invoke_handler(invocation));
        // Immediate: answered before the dispatcher returned.
        ASSERT_EQ(probe.answers(), 1);
        EXPECT_EQ(probe.wait()->value, false);
    }
    {
        // Being set is what counts, not the text: an empty value already answers true.
        testing::ScopedEnv empty("NOUPDATE", "");
        InvocationProbe probe;
        Invocation invocation = probe.make("get_skip_update_status");
        ASSERT_TRUE(invoke_handler(invocation));
        EXPECT_EQ(probe.wait()->value, true);
    }
    // A value that is no Unicode text reads as if the variable were unset.
    testing::ScopedEnv not_unicode("NOUPDATE", testing::NotUnicode{});
    EXPECT_FALSE(skip_update_requested());
}

TEST(ArgumentReading, MissingWrongTypeAndOptional) {
    InvocationProbe probe;
    const Invocation invocation =
        probe.make("connect_vpn", {{"serverPort", 443}, {"uuid", nullptr}, {"vpnMode", "direct"}});

    const auto missing = read_arg<std::string>(invocation, "serverIp");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "invalid args `serverIp` for command `connect_vpn`: command connect_vpn missing "
              "required key serverIp");

    const auto wrong = read_arg<std::string>(invocation, "serverPort");
    ASSERT_FALSE(wrong.ok());
    EXPECT_TRUE(wrong.error().starts_with("invalid args `serverPort` for command `connect_vpn`: "))
        << wrong.error();
    // The text also names the JSON type that was found, here the number 443.
    EXPECT_NE(wrong.error().find("number"), std::string::npos) << wrong.error();

    // Null and absent both succeed with an empty optional. A value of the wrong type stays an
    // error, so a mistyped argument is not taken for one left out.
    const auto optional_null = read_optional_arg<std::string>(invocation, "uuid");
    ASSERT_TRUE(optional_null.ok());
    EXPECT_FALSE(optional_null->has_value());
    const auto optional_absent = read_optional_arg<std::string>(invocation, "password");
    ASSERT_TRUE(optional_absent.ok());
    EXPECT_FALSE(optional_absent->has_value());
    const auto optional_wrong = read_optional_arg<std::string>(invocation, "serverPort");
    EXPECT_FALSE(optional_wrong.ok());

    EXPECT_EQ(*read_arg<std::string>(invocation, "vpnMode"), "direct");
}

TEST(ArgumentReading, ArgumentsThatAreNoObjectAreRefusedByNamingWhatIsExpected) {
    InvocationProbe probe;
    const struct {
        nlohmann::json args;
        const char* type;
    } cases[] = {{nlohmann::json::array({1}), "array"}, {true, "boolean"}, {"x", "string"}};
    // Both readers must give the same text, and it names no key, since nothing can be looked up by
    // name in an array, a boolean or a string.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const Invocation invocation = probe.make("connect_vpn", c.args);
        const std::string expected = std::string(
                                         "invalid args for command `connect_vpn`: an object "
                                         "of named arguments is expected, not ") +
                                     c.type;
        auto connect = read_connect_args(invocation);
        ASSERT_FALSE(connect.ok());
        EXPECT_EQ(connect.error(), expected);
        auto optional = read_optional_arg<std::string>(invocation, "uuid");
        ASSERT_FALSE(optional.ok());
        EXPECT_EQ(optional.error(), expected);
    }
}

}  // namespace
}  // namespace mirvak
