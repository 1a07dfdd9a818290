/*
 * Checks the text in which a later start passes its arguments and working folder to the running
 * instance. The first test writes a message with hand_over_message and reads it back with
 * read_hand_over; the second gives hand-written text straight to the reader.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/single_instance.hpp"

namespace mirvak::shell {
namespace {

TEST(HandOver, TheRunningInstanceReadsWhatALaterStartSent) {
    // Bytes that are not UTF-8 arrive replaced (0xFF by U+FFFD), never dropping the message.
    const std::vector<std::string> args = {"mirvak-vpn.exe", "--skip-update", "a\377b", ""};
    const auto start = read_hand_over(hand_over_message(args, "/home/u/Загрузки"));
    ASSERT_TRUE(start);
    EXPECT_EQ(start->args,
              (std::vector<std::string>{"mirvak-vpn.exe", "--skip-update", "a\357\277\275b", ""}));
    EXPECT_EQ(start->cwd, "/home/u/Загрузки");
}

TEST(HandOver, ReadsOnlyAnObjectWithArgumentsAndAFolder) {
    // Balanced brackets, so the refusal comes from the depth and not from a syntax error.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // An argument that is not a string becomes an empty one and keeps its place, so four stay
    // four; a wrong type for args or cwd themselves refuses the whole message.
    const struct {
        std::string message;
        std::optional<std::vector<std::string>> args;  // nothing: not a hand-over
    } cases[] = {
        {R"({"args":["a",7,null,"b"],"cwd":"/"})", {{"a", "", "", "b"}}},
        {R"({"args":[],"cwd":"/","more":1})", {{}}},
        {R"({"args":["a"]})", std::nullopt},
        {R"({"cwd":"/"})", std::nullopt},
        {R"({"args":"a","cwd":"/"})", std::nullopt},
        {R"({"args":[],"cwd":7})", std::nullopt},
        {R"([["a"],"/"])", std::nullopt},
        {R"({"args":[],"cwd":"/")", std::nullopt},
        {"", std::nullopt},
        // Too deep to copy safely: refused before anything reads it.
        {R"({"args":[)" + deep + R"(],"cwd":"/"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 60));
        const auto start = read_hand_over(c.message);
        // ASSERT, because the lines below dereference both optionals.
        ASSERT_EQ(start.has_value(), c.args.has_value());
        if (start) {
            EXPECT_EQ(start->args, *c.args);
            EXPECT_EQ(start->cwd, "/");
        }
    }
}

}  // namespace
}  // namespace mirvak::shell
