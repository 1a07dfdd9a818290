/*
 * Checks which commands a page may invoke. The resolved command set is examined as a whole, by
 * count per module and by trying its commands under the known page labels; single invocations then
 * cover the refusals and their exact text. The expected numbers are fixed, so a change to the
 * command set has to be repeated here.
 */
#include "shell/acl.hpp"

#include <gtest/gtest.h>

#include <set>

namespace mirvak::shell {
namespace {

TEST(Capability, EveryAllowedCommandPassesForEveryPageLabel) {
    const Capability capability = Capability::resolved();
    ASSERT_EQ(capability.commands().size(), 120u);
    const std::set<std::string_view> unique(capability.commands().begin(),
                                            capability.commands().end());
    // The size check alone would miss one command listed twice in place of another.
    EXPECT_EQ(unique.size(), 120u);
    for (std::string_view command : capability.commands()) {
        for (std::string_view label : kPageLabels) {
            SCOPED_TRACE(std::string(command) + " in " + std::string(label));
            EXPECT_EQ(refuse_invocation(capability, command, label, true), std::nullopt);
        }
    }
}

TEST(Capability, ModuleCountsMatchTheResolvedSets) {
    std::map<std::string, int> per_module;
    for (std::string_view command : Capability::resolved().commands()) {
        ASSERT_EQ(command.substr(0, 7), "plugin:");
        // Takes the text between the prefix and the bar: in "plugin:window|close" the bar is at
        // index 13, and 13 - 7 leaves the six letters of "window".
        per_module[std::string(command.substr(7, command.find('|') - 7))]++;
    }
    // These counts add up to the 120 expected in the test above.
    const std::map<std::string, int> expected = {
        {"app", 8},   {"dialog", 3},  {"event", 4},     {"image", 5}, {"log", 1},
        {"menu", 22}, {"path", 8},    {"resources", 1}, {"shell", 1}, {"store", 14},
        {"tray", 12}, {"webview", 5}, {"window", 36}};
    EXPECT_EQ(per_module, expected);
}

TEST(Capability, RefusalsCarryTheCommandName) {
    const Capability capability = Capability::resolved();
    struct Case {
        const char* command;
        const char* label;
        bool own_origin;
        bool refused;
    };
    // The last row shows that a foreign origin is refused for program commands too, although a
    // label outside the table does not stop them.
    const Case cases[] = {
        {"plugin:window|show", "main", true, true},
        {"plugin:window|set_size", "help", true, true},
        {"plugin:window|close", "main", true, false},
        {"plugin:webview|create_webview_window", "message", true, false},
        {"plugin:store|set", "stranger", true, true},  // a label that is none of the five
        {"plugin:store|set", "Main", true, true},      // labels match exactly
        {"plugin:window|close", "main", false, true},  // not our origin
        {"plugin:Window|close", "main", true, true},
        {"connect_vpn", "stranger", true, false},  // program commands skip the table
        {"no_such_command", "main", true, false},  // the dispatcher answers it
        {"get_ping", "main", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto refusal = refuse_invocation(capability, c.command, c.label, c.own_origin);
        if (c.refused) {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_EQ(*refusal, std::string("Command ") + c.command + " not allowed by ACL");
        } else {
            EXPECT_EQ(refusal, std::nullopt);
        }
    }
}

}  // namespace
}  // namespace mirvak::shell
