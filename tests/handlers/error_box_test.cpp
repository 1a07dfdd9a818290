/*
 * Runs generate_windows_error through the dispatcher against a RecordingApp, which keeps the boxes
 * and window requests instead of showing anything. The command answers at once, so the rest of its
 * work shows up only in those records: `main` is disabled as a box opens and given back by the
 * box's on_closed callback, which the test calls by hand.
 */
#include "handlers/error_box.hpp"

#include <gtest/gtest.h>

#include "handlers/dispatcher.hpp"
#include "support/invocation_probe.hpp"
#include "support/recording_app.hpp"

namespace mirvak {
namespace {

using testing::InvocationProbe;
using testing::RecordingApp;
using Request = AppHandle::WindowRequest;
using Requests = std::vector<RecordingApp::WindowRequests>;

TEST(ErrorBox, AnsweredAtOnceWithMainDisabledUntilABoxCloses) {
    // One app serves both rounds, because the boxes and requests are compared as a sequence that
    // builds up over the two calls.
    auto app = std::make_shared<RecordingApp>();
    for (const char* message : {"first", "second"}) {
        InvocationProbe probe;
        Invocation invocation =
            probe.make("generate_windows_error", {{"title", "Ошибка"}, {"message", message}}, app);
        ASSERT_TRUE(invoke_handler(invocation));
        // Answered before the dispatcher returned, while the box is still open.
        ASSERT_EQ(probe.answers(), 1);
        EXPECT_TRUE(probe.wait()->resolved);
        EXPECT_EQ(probe.wait()->value, nullptr);
    }
    const auto boxes = app->error_boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Ошибка");
    EXPECT_EQ(boxes[0].message, "first");
    EXPECT_EQ(boxes[1].message, "second");
    // Each box sends its own Disable, even though the first has already disabled `main`.
    EXPECT_EQ(app->window_requests(),
              (Requests{{"main", {Request::Disable}}, {"main", {Request::Disable}}}));

    // Either box closing gives `main` back, although the other is still open.
    boxes[1].on_closed();
    // The order matters: Enable comes before Focus, since a disabled window on Windows takes no
    // input focus.
    EXPECT_EQ(
        app->window_requests().back(),
        (RecordingApp::WindowRequests{"main", {Request::Enable, Request::Focus, Request::Show}}));
}

TEST(ErrorBox, MissingArgumentsAreRejectedBeforeAnythingHappens) {
    const struct {
        nlohmann::json args;
        const char* rejection;
    } cases[] = {
        {{{"title", "t"}},
         "invalid args `message` for command `generate_windows_error`: command "
         "generate_windows_error missing required key message"},
        {{{"message", "m"}},
         "invalid args `title` for command `generate_windows_error`: command "
         "generate_windows_error missing required key title"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        // A new app for each case, so that the empty records below speak for this call alone.
        auto app = std::make_shared<RecordingApp>();
        InvocationProbe probe;
        Invocation invocation = probe.make("generate_windows_error", c.args, app);
        // True although the arguments are bad: the name was taken, and the rejection is its one
        // answer. It arrives as a plain text, not as an object with a code.
        ASSERT_TRUE(invoke_handler(invocation));
        ASSERT_EQ(probe.answers(), 1);
        EXPECT_FALSE(probe.wait()->resolved);
        EXPECT_EQ(probe.wait()->value, c.rejection);
        EXPECT_TRUE(app->error_boxes().empty());
        EXPECT_TRUE(app->window_requests().empty());
    }
}

}  // namespace
}  // namespace mirvak
