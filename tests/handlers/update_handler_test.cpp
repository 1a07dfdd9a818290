/*
 * Sends the updater's two commands through the dispatcher with a recording app and checks how each
 * one answers. The cases cover a check whose host cannot serve it, a request refused while its
 * arguments are read, and a request that finds nothing to fetch. Environment and service are set
 * up before the dispatch, since the handler may start work at once.
 */
#include "handlers/update_handler.hpp"

#include <gtest/gtest.h>

#include "handlers/dispatcher.hpp"
#include "support/invocation_probe.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/update_stand_in.hpp"

namespace mirvak {
namespace {

// The updater's failures reach the page as the bare text, not as an error object.
TEST(UpdateHandler, CheckUpdatesRejectsWithABareText) {
    // Directs the check to port 1 under a localhost name, so the failure does not depend on an
    // outside server.
    testing::ScopedEnv conf_host("MIRVAK_UPDATE_CONF_HOST", "storage.localhost:1");
    testing::InvocationProbe probe;
    auto invocation = probe.make("check_updates", nlohmann::json::object(),
                                 std::make_shared<testing::RecordingApp>());
    ASSERT_TRUE(invoke_handler(invocation));
    const auto answer = probe.wait(std::chrono::seconds(60));
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->resolved);
    ASSERT_TRUE(answer->value.is_string()) << answer->value.dump();
    // rfind with position 0 can match only at the start, which makes this a prefix test; the rest
    // of the text is left open.
    EXPECT_EQ(answer->value.get<std::string>().rfind("Failed to get base domain: ", 0), 0u);
}

}  // namespace
}  // namespace mirvak

namespace mirvak {
namespace {

TEST(UpdateHandler, GetUpdateWithoutManifestIsRefusedByTheArgumentCheck) {
    testing::InvocationProbe probe;
    auto invocation = probe.make("get_update", nlohmann::json::object(),
                                 std::make_shared<testing::RecordingApp>());
    ASSERT_TRUE(invoke_handler(invocation));
    const auto answer = probe.wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->resolved);
    EXPECT_EQ(answer->value,
              "invalid args `manifest` for command `get_update`: command get_update "
              "missing required key manifest");
}

TEST(UpdateHandler, GetUpdateAnswersTrueWhenNothingIsToBeFetched) {
    testing::UpdateStandIn service;  // its default download list is empty
    testing::InvocationProbe probe;
    auto app = std::make_shared<testing::RecordingApp>();
    // The key is present with a null value, which passes the argument check that refuses an absent
    // key in the test above.
    auto invocation = probe.make("get_update", {{"manifest", nullptr}}, app);
    ASSERT_TRUE(invoke_handler(invocation));
    const auto answer = probe.wait(std::chrono::seconds(60));
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->resolved) << answer->value.dump();
    EXPECT_EQ(answer->value, true);
    // With an empty download list the command resolves without a single event reaching the app.
    EXPECT_TRUE(app->events().empty());
}

}  // namespace
}  // namespace mirvak
