/*
 * Checks how the text a page posts becomes a command with arguments, or a refusal with its reason.
 * One table drives parse_page_message: an empty command marks a case that must be refused, the
 * others must give back the command and arguments.
 */
#include "shell/page_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mirvak::shell {
namespace {

// Depth 2 gives [[]].
std::string nested_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(PageMessage, CommandAndArgumentsOrTheRejectionText) {
    // Broken JSON, a value that is not an object and a missing or non-string cmd all share this
    // text; only excessive depth has its own.
    const std::string expected = "invalid message: expected {cmd, args}";
    // Absent and null arguments both become an empty object, so handlers need not tell them apart.
    const struct {
        std::string text;
        std::string command;  // empty: refused with `error`
        nlohmann::json args;
        std::string error = {};
    } cases[] = {
        {R"({"cmd":"get_ping","args":{"target":"192.0.2.1"}})",
         "get_ping",
         {{"target", "192.0.2.1"}}},
        {R"({"cmd":"status_vpn"})", "status_vpn", nlohmann::json::object()},
        {R"({"cmd":"status_vpn","args":null})", "status_vpn", nlohmann::json::object()},
        {R"({"cmd":"x","args":[1,2]})", "x", {1, 2}},  // handlers refuse non-objects
        {R"({"args":{}})", "", {}, expected},
        {R"({"cmd":7})", "", {}, expected},
        {R"(["cmd","x"])", "", {}, expected},
        {R"({"cmd":"x",)", "", {}, expected},
        {"", "", {}, expected},
        // As deep as allowed, and one level more.
        {R"({"cmd":"x","args":)" + nested_arrays(kMaxMessageDepth) + "}", "x",
         nlohmann::json::parse(nested_arrays(kMaxMessageDepth))},
        {R"({"cmd":"x","args":)" + nested_arrays(kMaxMessageDepth + 1) + "}",
         "",
         {},
         "invalid message: nested more than 512 deep"},
        // Far deeper: copying such arguments overflowed the stack.
        {R"({"cmd":"plugin:store|set","args":{"value":)" + nested_arrays(100000) + "}}",
         "",
         {},
         "invalid message: nested more than 512 deep"},
    };
    for (const auto& c : cases) {
        // Cut short because the deepest case is over 200,000 characters long.
        SCOPED_TRACE(c.text.substr(0, 60));
        auto message = parse_page_message(c.text);
        if (c.command.empty()) {
            // Checked before error() is read, which only a refusal has.
            ASSERT_FALSE(message.ok());
            EXPECT_EQ(message.error(), c.error);
        } else {
            ASSERT_TRUE(message.ok()) << message.error();
            EXPECT_EQ(message->command, c.command);
            EXPECT_EQ(message->args, c.args);
        }
    }
}

}  // namespace
}  // namespace mirvak::shell
