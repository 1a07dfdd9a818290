/*
 * Checks which listeners an event reaches and how listeners leave the registry. Each test fills a
 * registry of its own, keeps the ids that listen() returns, then asks receivers() who would get an
 * event and compares ids alone. Two labels matter for each listener: the window that registered it
 * and the optional target it is aimed at.
 */
#include "shell/events.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace mirvak::shell {
namespace {

// Sorted, so the comparisons do not depend on the order in which receivers() lists them.
std::vector<std::uint64_t> ids(const std::vector<Listener>& listeners) {
    std::vector<std::uint64_t> out;
    for (const auto& l : listeners) {
        out.push_back(l.id);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(EventRegistry, GlobalAndTargetedEmitsReachTheirListeners) {
    EventRegistry events;
    const auto main_any = events.listen("e", "main", 1, std::nullopt);
    const auto help_any = events.listen("e", "help", 1, std::nullopt);
    const auto main_for_help = events.listen("e", "main", 2, std::string("help"));
    const auto other_event = events.listen("f", "help", 3, std::nullopt);

    struct Case {
        const char* event;
        std::optional<std::string> to;
        std::vector<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"e", std::nullopt, {main_any, help_any, main_for_help}},  // everyone listening to e
        {"e",
         "help",
         {help_any, main_for_help}},  // help's own untargeted ones and those aimed at help
        {"e", "main", {main_any}},    // main_for_help is aimed elsewhere
        {"e", "nobody", {}},
        {"f", std::nullopt, {other_event}},
        {"g", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.event) + " to " + c.to.value_or("all"));
        auto expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids(events.receivers(c.event, c.to)), expected);
    }
    // Only an explicit target counts: main_any does receive emits to main, yet no listener is
    // aimed at main.
    EXPECT_TRUE(events.has_targeted("e", "help"));
    EXPECT_FALSE(events.has_targeted("e", "main"));
}

TEST(EventRegistry, UnlistenAndAGonePageRemoveListeners) {
    EventRegistry events;
    const auto a = events.listen("mirvak://close-requested", "main", 1, std::string("message"));
    const auto b = events.listen("e", "message", 1, std::nullopt);
    EXPECT_NE(a, b);
    events.drop_window("main");  // the opener's page went away: its close listener too
    EXPECT_FALSE(events.has_targeted("mirvak://close-requested", "message"));
    // b stays because message registered it; dropping main removes only what main registered,
    // whatever the target.
    EXPECT_EQ(ids(events.receivers("e", std::nullopt)), std::vector<std::uint64_t>{b});
    events.unlisten(b);
    events.unlisten(b);  // twice is harmless
    EXPECT_TRUE(events.receivers("e", std::nullopt).empty());
}

}  // namespace
}  // namespace mirvak::shell
