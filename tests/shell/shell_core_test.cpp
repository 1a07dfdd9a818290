// The shell's portable core over a back end without windows: page messages
// through the capability check to the module commands and the program's
// commands, events between windows, the stores, window life, dialogs, and
// answers that reach the page once from any thread.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "app/asset_table.hpp"
#include "shell/app.hpp"
#include "shell/fake_backend.hpp"
#include "shell/page_message.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::shell {
namespace {

using nlohmann::json;
using testing::FakeBackend;
using testing::FakeWindow;

// GoogleTest makes a fresh fixture for each test, so tests share no folder, shell or back end. A
// test acts through fake_: invoke sends a command and hands back its parsed answer, while post
// only sends raw text and leaves pump and answers_of to the test. What the shell did is then read
// from the records in the back end and its windows.
class ShellCore : public ::testing::Test {
protected:
    void SetUp() override { open(); }

    // `invoke` is the hook for the program's own commands; left empty, names outside the module
    // table are answered with "not found". A test that needs a hook calls this again, which
    // replaces the shell that SetUp built along with its back end and windows, so FakeWindow
    // references taken before the call must not be used after it.
    void open(std::function<bool(Invocation&)> invoke = nullptr) {
        app_.reset();  // its page server holds the port of this data folder
        ShellOptions options;
        options.data_dir = dir_.path();
        options.invoke = std::move(invoke);
        auto backend = std::make_unique<FakeBackend>();
        // The raw pointer has to be taken here, as `backend` is empty once it has been moved into
        // build.
        fake_ = backend.get();
        auto built = App::build(context_, std::move(options), std::move(backend));
        ASSERT_TRUE(built.ok()) << built.error();
        app_ = std::move(built).value();
        // The origin is known only after the shell is built. The back end needs it because invoke,
        // unlike post, is given no source address by the test.
        fake_->origin = app_->origin();
    }

    // Opens a window the way a page would.
    FakeWindow& open_window(const std::string& label, json options = json::object()) {
        // Assignment replaces a label in the options, while emplace adds its value only if the key
        // is absent. So a caller's {"url": "/help?from=main"} stays, and a caller without a url
        // gets "/".
        options["label"] = label;
        options.emplace("url", "/");
        // The request is sent as the main window, so a test has to call main_window() before it
        // opens others this way.
        const json created =
            fake_->invoke("main", "plugin:webview|create_webview_window", {{"options", options}});
        EXPECT_EQ(created, (json{{"ok", true}, {"value", nullptr}})) << label;
        FakeWindow* window = fake_->window(label);
        // An ASSERT can't be used in a function that returns a value, and a reference can't stand
        // for a missing window. The exception ends the test as failed instead of letting it go on
        // with a null pointer.
        if (window == nullptr) {
            throw std::runtime_error("window " + label + " was not created");
        }
        return *window;
    }

    // Creates the window on the first call and returns the same one afterwards. It relies on the
    // first window of the config being the one labelled "main", since the window is looked up
    // again by that label.
    FakeWindow& main_window() {
        if (fake_->window("main") == nullptr) {
            EXPECT_TRUE(app_->create_window(context_.config.windows.front()).ok());
        }
        return *fake_->window("main");
    }

    // Members are destroyed in reverse order, so app_ lets go of the shell before the context and
    // the scratch folder it was built with are gone. Keep app_ declared last.
    mirvak::testing::ScratchDir dir_;
    AppContext context_ = build_app_context(embedded_assets());
    // Not owned: the back end was moved into the shell, and open() sets this anew for each shell
    // it builds.
    FakeBackend* fake_ = nullptr;
    std::shared_ptr<App> app_;
};

// The envelope a page gets for a success. Watch the braces at the call: ok({"dark", true}) makes
// the array ["dark", true], while ok({{"x", 30}, {"y", 45}}) makes an object, because there every
// element is a pair that starts with a string.
json ok(json value) {
    return {{"ok", true}, {"value", std::move(value)}};
}

// The envelope for a failure. The error is usually a plain text, but it may be any JSON value.
json refused(json error) {
    return {{"ok", false}, {"error", std::move(error)}};
}

TEST_F(ShellCore, ModuleCommandsAnswerThroughTheTable) {
    FakeWindow& main = main_window();
    // Args written as {} are JSON null, not an empty object. Where an empty object is meant, the
    // rows spell out json::object().
    struct Case {
        const char* cmd;
        json args;
        json answer;
    };
    // The rows run in order against one window and build on each other: is_enabled is false
    // because the set_enabled row came before it, and is_visible is false because of hide. The
    // sizes fit one frame: 30 - 24 = 6 at the left and 702 - 690 = 12 over the width, so 6 a side;
    // 45 - 15 = 30 on top and 876 - 840 = 36 over the height, which leaves 6 at the bottom.
    const Case cases[] = {
        {"plugin:app|name", {}, ok("mirvak-vpn")},
        {"plugin:app|version", {}, ok("0.1.0")},
        {"plugin:app|identifier", {}, ok("com.mirvak-vpn.app")},
        {"plugin:app|bundle_type",
         {},
         refused("Command plugin:app|bundle_type is not supported by this shell")},
        {"plugin:window|is_focused",
         {{"label", "main"}},
         refused("Command plugin:window|is_focused is not supported by this shell")},
        {"plugin:window|set_size",
         {{"label", "main"}},
         refused("Command plugin:window|set_size not allowed by ACL")},
        {"plugin:window|hide", json::object(),
         refused(
             "invalid args `label` for command `plugin:window|hide`: missing required key label")},
        {"plugin:window|hide",
         {{"label", nullptr}},
         refused(
             "invalid args `label` for command `plugin:window|hide`: missing required key label")},
        {"plugin:window|hide", {{"label", "nobody"}}, refused("window nobody not found")},
        {"plugin:window|title", {{"label", "main"}}, ok("mirvak-vpn")},
        {"plugin:window|scale_factor", {{"label", "main"}}, ok(1.5)},
        {"plugin:window|inner_position", {{"label", "main"}}, ok({{"x", 30}, {"y", 45}})},
        {"plugin:window|inner_size", {{"label", "main"}}, ok({{"width", 690}, {"height", 840}})},
        {"plugin:window|outer_position", {{"label", "main"}}, ok({{"x", 24}, {"y", 15}})},
        {"plugin:window|outer_size", {{"label", "main"}}, ok({{"width", 702}, {"height", 876}})},
        {"plugin:window|set_enabled", {{"label", "main"}, {"value", false}}, ok(nullptr)},
        {"plugin:window|is_enabled", {{"label", "main"}}, ok(false)},
        {"plugin:window|set_enabled",
         {{"label", "main"}},
         refused("invalid args `value` for command `plugin:window|set_enabled`: missing required "
                 "key value")},
        {"plugin:window|minimize", {{"label", "main"}}, ok(nullptr)},
        {"plugin:window|hide", {{"label", "main"}}, ok(nullptr)},
        {"plugin:window|is_visible", {{"label", "main"}}, ok(false)},
        {"plugin:window|start_dragging", {{"label", "main"}}, ok(nullptr)},
        {"plugin:event|listen",
         {{"handler", 1}},
         refused(
             "invalid args `event` for command `plugin:event|listen`: missing required key event")},
        {"plugin:event|listen",
         {{"event", "e"}},
         refused("invalid args `handler` for command `plugin:event|listen`: missing required key "
                 "handler")},
        {"plugin:event|emit_to",
         {{"event", "e"}, {"target", {{"kind", "Nobody"}}}},
         refused("invalid event target: expected {kind: \"Any\"} or {kind: \"Window\", label}")},
        {"plugin:store|get", {{"rid", 99}, {"key", "k"}}, refused("store resource 99 is not open")},
        {"plugin:store|load",
         {{"path", "../escape.json"}},
         refused("invalid store path ../escape.json: a relative file name is expected")},
        {"plugin:dialog|message", json::object(),
         refused("invalid args `message` for command `plugin:dialog|message`: missing required key "
                 "message")},
        {"plugin:shell|open",
         {{"path", "file:///etc/passwd"}},
         refused("refused to open file:///etc/passwd: only http(s), mailto and tel addresses are "
                 "opened")},
        {"plugin:webview|create_webview_window",
         {{"options", {{"label", "help"}, {"url", "https://example.com/"}}}},
         refused("window url https://example.com/ is not a path of the pages")},
        {"plugin:webview|create_webview_window",
         {{"options", json::object()}},
         refused("invalid args `label` for command `plugin:webview|create_webview_window`: missing "
                 "required key label")},
        {"no_such_command", {}, refused("Command no_such_command not found")},
    };
    // Without the trace a failure inside the loop would not tell which row it came from.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
        EXPECT_EQ(fake_->invoke("main", c.cmd, c.args), c.answer);
    }
    // The answers alone don't prove that a command did anything, so its effect is checked on the
    // window too.
    EXPECT_TRUE(main.minimized);
    EXPECT_FALSE(main.enabled);
    EXPECT_EQ(main.drags, 1);
    // The refused file address must not have reached the back end at all, whatever the page was
    // told.
    EXPECT_TRUE(fake_->opened.empty());

    // A value of the wrong JSON type is refused with the converter's reason.
    const json wrong =
        fake_->invoke("main", "plugin:window|set_enabled", {{"label", "main"}, {"value", "yes"}});
    // Only the start of the error is compared, because the rest is the JSON library's own wording.
    EXPECT_FALSE(wrong["ok"]);
    EXPECT_TRUE(wrong["error"].get<std::string>().starts_with(
        "invalid args `value` for command `plugin:window|set_enabled`: "));
    // The options are converted as a whole, so the error names the command but no single key,
    // unlike the one for `value` above.
    const json wide = fake_->invoke("main", "plugin:webview|create_webview_window",
                                    {{"options", {{"label", "bad"}, {"width", "wide"}}}});
    EXPECT_TRUE(wide["error"].get<std::string>().starts_with(
        "invalid args for command `plugin:webview|create_webview_window`: "));
    // The conversion fails before the back end is asked for a window, so none is left behind.
    EXPECT_EQ(fake_->window("bad"), nullptr);
}

TEST_F(ShellCore, MessagesFromOutsideTheOriginOrAnUnknownLabelAreRefused) {
    main_window();
    // Main may create a window with this label, but the label itself is granted nothing: its page
    // has the right origin and is still refused.
    open_window("stranger");
    struct Case {
        const char* label;
        std::string source;
        const char* cmd;
        json answer;
    };
    const std::string own = app_->origin();
    // The unknown command shows the order of the checks. From a foreign source it gets the same
    // "not allowed by ACL" as a real one, so such a page can't find out which commands exist; from
    // the own origin, even under the label "stranger", it gets "not found".
    const Case cases[] = {
        {"main", "https://example.com/", "plugin:app|name",
         refused("Command plugin:app|name not allowed by ACL")},
        {"main", "https://example.com/", "no_such_command",
         refused("Command no_such_command not allowed by ACL")},
        // Only the origin itself, not a longer port or host that starts alike.
        {"main", own + "0/loader", "plugin:app|name",
         refused("Command plugin:app|name not allowed by ACL")},
        {"main", own + ".example.com/", "plugin:app|name",
         refused("Command plugin:app|name not allowed by ACL")},
        {"main", "", "plugin:app|name", refused("Command plugin:app|name not allowed by ACL")},
        {"main", own + "/loader", "plugin:app|name", ok("mirvak-vpn")},
        {"stranger", own + "/", "plugin:app|name",
         refused("Command plugin:app|name not allowed by ACL")},
        {"stranger", own + "/", "no_such_command", refused("Command no_such_command not found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.source + " " + c.cmd);
        // post is used in place of invoke because the source address is what varies here. It
        // returns a number for the message, under which answers_of finds the answers after the
        // pump.
        const int message =
            fake_->post(c.label, json{{"cmd", c.cmd}, {"args", json::object()}}.dump(), c.source);
        fake_->pump();
        const auto got = fake_->answers_of(message);
        // Fatal, because front() on an empty list is undefined. It also catches a message that is
        // answered twice.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(json::parse(got.front()), c.answer);
    }
    // A message must be a JSON object whose cmd is a string. The args may be left out: tests
    // further down post {"cmd": "never"} alone and are served.
    const std::pair<const char*, const char*> bad[] = {
        {"", "invalid message: expected {cmd, args}"},
        {"not json", "invalid message: expected {cmd, args}"},
        {"[1]", "invalid message: expected {cmd, args}"},
        {"{\"cmd\": 1}", "invalid message: expected {cmd, args}"},
        {"{\"args\": {}}", "invalid message: expected {cmd, args}"},
    };
    // Sent from the main window and the own origin, so that the form of the message is the only
    // ground for refusing it.
    for (const auto& [text, error] : bad) {
        SCOPED_TRACE(text);
        const int message = fake_->post("main", text, own + "/");
        fake_->pump();
        const auto got = fake_->answers_of(message);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(json::parse(got.front()), refused(error));
    }
}

// Each road a page's JSON takes: command arguments, event payloads, store
// values. Values this deep once ended the program when copied or printed.
TEST_F(ShellCore, DeepOrHugeMessagesAreRefusedByTheirBoundAndTheProgramGoesOn) {
    main_window();
    const json rid = fake_->invoke("main", "plugin:store|load", {{"path", "settings.json"}});
    ASSERT_TRUE(rid["ok"]);
    // 20000 levels against a bound of 512. It is kept as text and never turned into a json value
    // here, since the test itself would then have to copy and print it.
    const std::string deep = std::string(20000, '[') + std::string(20000, ']');
    // The same depth made of objects: 20000 times {"a": around a 1, with as many closing braces.
    // Arrays and objects are separate cases for a parser, so both are tried.
    const std::string deep_objects = [] {
        std::string text;
        for (int i = 0; i < 20000; ++i) {
            text += "{\"a\":";
        }
        return text + "1" + std::string(20000, '}');
    }();
    // The x's alone fill the bound of 4194304 bytes, so the two quotes and the message around them
    // put it over.
    const std::string huge = "\"" + std::string(kPageMessageLimits.max_bytes, 'x') + "\"";
    // The numbers are written out rather than taken from kPageMessageLimits, so a change of the
    // limits shows up here as a changed text.
    const std::string too_deep = "invalid message: nested more than 512 deep";
    const std::string too_large = "invalid message: larger than 4194304 bytes";
    // No hook is installed, so connect_vpn is an unknown command in this test. Getting the bound's
    // error instead of "not found" shows that the text is measured before the command is looked
    // up.
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"args", R"({"cmd":"connect_vpn","args":)" + deep + "}", too_deep},
        {"args of objects", R"({"cmd":"connect_vpn","args":)" + deep_objects + "}", too_deep},
        {"payload", R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":)" + deep + "}}",
         too_deep},
        {"store value",
         R"({"cmd":"plugin:store|set","args":{"rid":)" + rid["value"].dump() +
             R"(,"key":"k","value":)" + deep + "}}",
         too_deep},
        {"huge args", R"({"cmd":"connect_vpn","args":{"vpnMode":)" + huge + "}}", too_large},
        {"huge payload",
         R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":)" + huge + "}}", too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int message = fake_->post("main", c.text, app_->origin() + "/");
        fake_->pump();
        const auto got = fake_->answers_of(message);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(json::parse(got.front()), refused(c.error));
        // A plain command after each refusal shows that the shell still serves the page and didn't
        // merely survive the message.
        EXPECT_EQ(fake_->invoke("main", "plugin:app|name", json::object()), ok("mirvak-vpn"));
    }
    // Just within the bound still goes through.
    json nested = 1;
    for (int i = 0; i < 126; ++i) {
        nested = json::array({std::move(nested)});
    }
    EXPECT_EQ(fake_->invoke("main", "plugin:store|set",
                            {{"rid", rid["value"]}, {"key", "k"}, {"value", nested}}),
              ok(nullptr));
}

// Follows the options a page passes into the spec the back end receives, then checks the defaults,
// a label that is taken and a back end that fails.
TEST_F(ShellCore, WindowsAreMadeFromThePagesOptions) {
    FakeWindow& main = main_window();
    // Made from the config and not by a page, yet its path is put behind the origin in the same
    // way.
    EXPECT_EQ(main.spec.address, app_->origin() + "/loader");
    EXPECT_EQ(main.spec.icon, context_.window_icon);
    EXPECT_EQ(main.spec.owner, nullptr);

    // The values differ from the defaults checked further down, such as 800 by 600, visible and
    // decorated, so an option that gets lost on the way shows. The fractional height would reveal
    // a conversion to a whole number.
    FakeWindow& help = open_window("help", {{"url", "/help?from=main"},
                                            {"title", "Help"},
                                            {"width", 300},
                                            {"height", 200.5},
                                            {"x", 10},
                                            {"y", 20},
                                            {"resizable", false},
                                            {"decorations", false},
                                            {"transparent", true},
                                            {"shadow", false},
                                            {"visible", false},
                                            {"focus", false},
                                            {"skipTaskbar", true},
                                            {"parent", "main"}});
    const WindowConfig& c = help.spec.config;
    EXPECT_EQ(help.spec.address, app_->origin() + "/help?from=main");
    EXPECT_EQ(c.title, "Help");
    EXPECT_EQ(c.width, 300);
    EXPECT_EQ(c.height, 200.5);
    EXPECT_EQ(c.x, 10);
    EXPECT_EQ(c.y, 20);
    // One check for five flags: a single one left at true makes the whole expression true and
    // fails it.
    EXPECT_FALSE(c.resizable || c.decorations || c.shadow || c.visible || c.focus);
    EXPECT_TRUE(c.transparent && c.skip_taskbar);
    // The page names its parent by label, and the shell turns that into the back end's own window
    // object.
    EXPECT_EQ(help.spec.owner, &main);
    // The bridge carries the label and the back end's transport.
    EXPECT_NE(help.spec.bridge_script.find("const label = \"help\";"), std::string::npos);
    EXPECT_NE(help.spec.bridge_script.find(FakeBackend::kTransport), std::string::npos);
    // It refuses arguments by the bounds the shell holds messages to.
    EXPECT_NE(help.spec.bridge_script.find(
                  "const maxArgDepth = " + std::to_string(kPageMessageLimits.max_depth - 1) + ";"),
              std::string::npos);
    // The byte bound is passed on as it is, but the depth above is one less. The arguments sit one
    // level inside the message object, so 511 levels of them make a message 512 deep.
    EXPECT_NE(help.spec.bridge_script.find(
                  "const maxArgBytes = " + std::to_string(kPageMessageLimits.max_bytes) + ";"),
              std::string::npos);

    // Defaults, and an existing label makes nothing new.
    FakeWindow& plain = open_window("message");
    EXPECT_EQ(plain.spec.config.width, 800);
    EXPECT_EQ(plain.spec.config.height, 600);
    // Left empty instead of set to 0, so that "no position given" stays different from the top
    // left corner.
    EXPECT_FALSE(plain.spec.config.x.has_value());
    EXPECT_TRUE(plain.spec.config.visible && plain.spec.config.decorations);
    EXPECT_EQ(plain.spec.owner, nullptr);
    // The result has three outcomes: an error, true for a new window, and false when the label is
    // taken. The last counts as success, so a page may ask for the same window twice.
    const auto again = app_->create_window(help.spec.config);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
    // The same object as before, so the existing window was neither replaced nor rebuilt.
    EXPECT_EQ(fake_->window("help"), &help);

    // The label must be one that isn't open yet, or the call would succeed without asking the back
    // end. The back end's own text reaches the page unchanged.
    fake_->refuse_windows = true;
    EXPECT_EQ(fake_->invoke("main", "plugin:webview|create_webview_window",
                            {{"options", {{"label", "whitelist-programs-choose"}}}}),
              refused("no windows here"));
}

TEST_F(ShellCore, EventsReachTheirListenersInTheirWindows) {
    main_window();
    FakeWindow& help = open_window("help");
    FakeWindow& main = *fake_->window("main");
    // The value of the answer is the listener's id. It comes back in each event as `id` and is
    // what unlisten takes, while the handler number 7 tells the page which callback to run.
    const json any =
        fake_->invoke("main", "plugin:event|listen",
                      {{"event", "tick"}, {"handler", 7}, {"target", {{"kind", "Any"}}}});
    ASSERT_TRUE(any["ok"]);
    // The target says whose events are wanted, not where the handler runs: handler 9 runs in help
    // but waits for events aimed at main.
    const json aimed = fake_->invoke(
        "help", "plugin:event|listen",
        {{"event", "tick"}, {"handler", 9}, {"target", {{"kind", "Window"}, {"label", "main"}}}});
    ASSERT_TRUE(aimed["ok"]);

    // A global emit reaches both; an emit to main reaches main's own listener
    // and the one aimed at main, wherever that one runs.
    ASSERT_EQ(fake_->invoke("help", "plugin:event|emit", {{"event", "tick"}, {"payload", {1, 2}}}),
              ok(nullptr));
    ASSERT_EQ(main.fired.size(), 1u);
    EXPECT_EQ(main.fired[0].handler, 7u);
    EXPECT_EQ(main.fired[0].message,
              (json{{"event", "tick"}, {"id", any["value"]}, {"payload", {1, 2}}}));
    ASSERT_EQ(help.fired.size(), 1u);
    EXPECT_EQ(help.fired[0].handler, 9u);

    // An event aimed at help reaches neither listener, so both counts stay at 1. The one in help
    // waits for main's events, and a listener with the target Any doesn't receive what is aimed at
    // another window.
    ASSERT_EQ(fake_->invoke("main", "plugin:event|emit_to",
                            {{"event", "tick"},
                             {"target", {{"kind", "Window"}, {"label", "help"}}},
                             {"payload", "x"}}),
              ok(nullptr));
    EXPECT_EQ(main.fired.size(), 1u);
    EXPECT_EQ(help.fired.size(), 1u);

    // Events from other threads arrive through the main loop.
    std::thread([&] { ASSERT_TRUE(app_->emit_all("tick", "later").ok()); }).join();
    // Still 1 although the thread has been joined: emit_all only queued the event, and the windows
    // are touched when the main loop runs.
    EXPECT_EQ(main.fired.size(), 1u);
    fake_->pump();
    ASSERT_EQ(main.fired.size(), 2u);
    EXPECT_EQ(main.fired[1].message["payload"], "later");

    // Unlisten, and a new document in help forgets help's handlers.
    ASSERT_EQ(fake_->invoke("main", "plugin:event|unlisten",
                            {{"event", "tick"}, {"eventId", any["value"]}}),
              ok(nullptr));
    // A new document has none of the old one's callbacks, so firing handler 9 there would call
    // something that no longer exists.
    fake_->host().document_changed("help");
    // The event is sent with no listeners left. Both counts stay at 2, made up of the first global
    // emit and the one from the thread.
    fake_->invoke("main", "plugin:event|emit", {{"event", "tick"}});
    EXPECT_EQ(main.fired.size(), 2u);
    EXPECT_EQ(help.fired.size(), 2u);
}

// Runs one store through its commands and checks three views of it: the answers, the file on disk
// and the change events sent to the window.
TEST_F(ShellCore, StoreChangesReachDiskAndEveryWindow) {
    FakeWindow& main = main_window();
    ASSERT_TRUE(fake_->invoke("main", "plugin:event|listen",
                              {{"event", "store://change"}, {"handler", 3}})["ok"]);
    // Keeps the whole answer, envelope included, so that the next line can compare it directly:
    // asking for a store that is already loaded must give the same resource id.
    const json rid = fake_->invoke("main", "plugin:store|load", {{"path", "settings.json"}});
    ASSERT_TRUE(rid["ok"]);
    EXPECT_EQ(fake_->invoke("main", "plugin:store|get_store", {{"path", "settings.json"}}), rid);
    // get_store doesn't load anything. A store that isn't open is answered with null and not with
    // an error.
    EXPECT_EQ(fake_->invoke("main", "plugin:store|get_store", {{"path", "other.json"}}),
              ok(nullptr));

    const json r = rid["value"];
    struct Case {
        const char* cmd;
        json args;
        json answer;
    };
    // The order of the rows matters. "gone" is stored as null and still exists, so the first
    // delete answers true and the second false. get answers the pair [value, exists], which tells
    // a stored null from a missing key. save comes before reload, so "theme" is still there after
    // the file is read again.
    const Case cases[] = {
        {"plugin:store|set", {{"rid", r}, {"key", "theme"}, {"value", "dark"}}, ok(nullptr)},
        {"plugin:store|set", {{"rid", r}, {"key", "gone"}, {"value", nullptr}}, ok(nullptr)},
        {"plugin:store|set",
         {{"rid", r}, {"key", "theme"}},
         refused(
             "invalid args `value` for command `plugin:store|set`: missing required key value")},
        {"plugin:store|get", {{"rid", r}, {"key", "theme"}}, ok({"dark", true})},
        {"plugin:store|get", {{"rid", r}, {"key", "none"}}, ok({nullptr, false})},
        {"plugin:store|has", {{"rid", r}, {"key", "gone"}}, ok(true)},
        {"plugin:store|delete", {{"rid", r}, {"key", "gone"}}, ok(true)},
        {"plugin:store|delete", {{"rid", r}, {"key", "gone"}}, ok(false)},
        {"plugin:store|keys", {{"rid", r}}, ok({"theme"})},
        {"plugin:store|values", {{"rid", r}}, ok({"dark"})},
        {"plugin:store|entries", {{"rid", r}}, ok(json::array({json::array({"theme", "dark"})}))},
        {"plugin:store|length", {{"rid", r}}, ok(1)},
        {"plugin:store|save", {{"rid", r}}, ok(nullptr)},
        {"plugin:store|reload", {{"rid", r}}, ok(nullptr)},
        {"plugin:store|has", {{"rid", r}, {"key", "theme"}}, ok(true)},
        {"plugin:store|get",
         {{"rid", r}},
         refused("invalid args `key` for command `plugin:store|get`: missing required key key")},
        {"plugin:store|keys", {{"rid", "one"}}, json()},  // checked below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
        const json got = fake_->invoke("main", c.cmd, c.args);
        // A null answer in the table marks a row where only the failure counts, because the text
        // for a rid of the wrong type comes from the JSON library.
        if (c.answer.is_null()) {
            EXPECT_FALSE(got["ok"]);
        } else {
            EXPECT_EQ(got, c.answer);
        }
    }
    {
        // Closed before the next write: Windows replaces no file that is held open.
        std::ifstream file(dir_.path() / "settings.json");
        EXPECT_EQ(json::parse(std::string(std::istreambuf_iterator<char>(file), {})),
                  (json{{"theme", "dark"}}));
    }

    // set, set, delete: one change event each, in order.
    std::vector<json> changes;
    for (const auto& fired : main.fired) {
        EXPECT_EQ(fired.handler, 3u);
        changes.push_back(fired.message["payload"]);
    }
    // Two sets and one successful delete make three events. The set without a value, the second
    // delete, save and reload add none. A deletion also carries a null value, so a listener has to
    // look at `exists` to tell it from a key set to null.
    EXPECT_EQ(changes,
              (std::vector<json>{
                  {{"resourceId", r}, {"key", "theme"}, {"exists", true}, {"value", "dark"}},
                  {{"resourceId", r}, {"key", "gone"}, {"exists", true}, {"value", nullptr}},
                  {{"resourceId", r}, {"key", "gone"}, {"exists", false}, {"value", nullptr}},
              }));

    // One key was left, so clear sends one more event: 3 + 1 = 4.
    ASSERT_EQ(fake_->invoke("main", "plugin:store|clear", {{"rid", r}}), ok(nullptr));
    EXPECT_EQ(main.fired.size(), 4u);
    EXPECT_EQ(fake_->invoke("main", "plugin:store|length", {{"rid", r}}), ok(0));
}

TEST_F(ShellCore, CloseRequestsGoToListenersOrCloseAndTheLastWindowEndsTheLoop) {
    // Starts at -1 so that the 0 checked at the end can only come from run().
    int code = -1;
    // Declared outside the block so that the shell outlives `built`, which holds the other
    // reference.
    std::shared_ptr<App> app;
    {
        ShellOptions options;
        // The fixture's shell is still running over the scratch folder, and a page server holds
        // the port that goes with its data folder. The second shell therefore needs a folder of
        // its own.
        options.data_dir = dir_.path() / "second";
        auto backend = std::make_unique<FakeBackend>();
        FakeBackend* fake = backend.get();
        // The hook is called from run(), when the main window already exists but the loop has not
        // begun to wait. The whole scenario plays here, because run() doesn't come back to the
        // test before the loop has ended.
        options.setup = [fake](App& a) -> Result<void, AppError> {
            // Must come before the first invoke: open() does this for the fixture's shell, but
            // this one is built by hand.
            fake->origin = a.origin();
            FakeWindow* main = fake->window("main");
            EXPECT_NE(main, nullptr);
            // A help window whose page answers its own close requests.
            EXPECT_TRUE(fake->invoke("main", "plugin:webview|create_webview_window",
                                     {{"options", {{"label", "help"}, {"url", "/help"}}}})["ok"]);
            EXPECT_TRUE(fake->invoke("help", "plugin:event|listen",
                                     {{"event", "mirvak://close-requested"},
                                      {"handler", 5},
                                      {"target", {{"kind", "Window"}, {"label", "help"}}}})["ok"]);
            // Runs in help but watches main, so help can still be told after main's own page is
            // gone.
            EXPECT_TRUE(fake->invoke("help", "plugin:event|listen",
                                     {{"event", "mirvak://destroyed"},
                                      {"handler", 6},
                                      {"target", {{"kind", "Window"}, {"label", "main"}}}})["ok"]);
            // Help listens for its own close requests, so the shell only sends the event and
            // leaves the window open.
            fake->host().close_requested("help");
            FakeWindow* help = fake->window("help");
            EXPECT_NE(help, nullptr);  // the page decides
            // EXPECT doesn't end the hook, so the pointer is tested before each use.
            if (help != nullptr) {
                EXPECT_EQ(help->fired.back().handler, 5u);
            }
            // main has no listener: it goes at once, and help hears of it.
            fake->host().close_requested("main");
            EXPECT_EQ(fake->window("main"), nullptr);
            if (help != nullptr) {
                EXPECT_EQ(help->fired.back().handler, 6u);
            }
            // Closing the last window ends the loop with 0.
            EXPECT_EQ(fake->invoke("help", "plugin:window|destroy", {{"label", "help"}}),
                      ok(nullptr));
            return {};
        };
        auto built = App::build(context_, std::move(options), std::move(backend));
        ASSERT_TRUE(built.ok()) << built.error();
        // Copies the shared pointer, which keeps the shell alive after the block has destroyed
        // `built`.
        app = *built;
        code = app->run();
    }
    EXPECT_EQ(code, 0);
}

// The user is told in the back end's failure box, which the loop waits for.
TEST_F(ShellCore, AFailedSetupOrWindowEndsTheLoopWith101) {
    // The two ways to fail at the start, with the exact text the user sees in each.
    const struct {
        bool window_fails;
        const char* shown;
    } cases[] = {
        {false, "Failed to setup app: error encountered during setup hook: no setup"},
        {true, "failed to create window main: no windows here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        ShellOptions options;
        // One folder per case, both apart from the one that the fixture's shell is using.
        options.data_dir = dir_.path() / (c.window_fails ? "w" : "s");
        // Setup fails in both cases. That the second one reports the window instead shows that
        // run() creates the windows before it calls this hook.
        options.setup = [](App&) -> Result<void, AppError> {
            return fail(AppError::other("no setup"));
        };
        auto backend = std::make_unique<FakeBackend>();
        backend->refuse_windows = c.window_fails;
        // Moving the unique_ptr hands over ownership but leaves the object where it is, so this
        // reference stays good as long as `built` keeps the shell.
        FakeBackend& fake = *backend;
        auto built = App::build(context_, std::move(options), std::move(backend));
        ASSERT_TRUE(built.ok());
        // build succeeds in both cases: windows and setup belong to run(), which reports their
        // failure through its exit code.
        EXPECT_EQ((*built)->run(), 101);
        ASSERT_EQ(fake.failure_boxes.size(), 1u);
        EXPECT_EQ(fake.failure_boxes[0].title, "mirvak-vpn");
        EXPECT_EQ(fake.failure_boxes[0].message, c.shown);
        // The failure box is separate from the one show_error_box opens, which needs a loop that
        // goes on running.
        EXPECT_TRUE(fake.error_boxes.empty());
    }
}

TEST_F(ShellCore, NavigationStaysOnTheOwnOriginAndOutsideLinksGoToTheSystem) {
    const std::string own = app_->origin();
    struct Case {
        std::string address;
        bool allowed;
    };
    // What counts is the origin followed by a slash, so the bare origin is refused as well. With a
    // port of 5000, own + "0/" would name port 50000. In own + "@evil.example/" the text before
    // the @ is only a user name and password, and the host is evil.example.
    const Case cases[] = {
        {own + "/", true},
        {own + "/settings?tab=1", true},
        {"about:blank", true},
        {own, false},
        {own + "0/", false},
        {own + "@evil.example/", false},
        {"https://example.com/", false},
        {"file:///etc/passwd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(fake_->host().navigation_allowed("main", c.address), c.allowed);
    }
    // No window is created for such a request. The web address goes to the system, while the file
    // and javascript addresses are dropped; the page gets no answer in either case, so only the
    // back end's record can show it.
    fake_->host().new_window_requested("main", "https://t.me/mirvak_bot");
    fake_->host().new_window_requested("main", "file:///etc/passwd");
    fake_->host().new_window_requested("main", "javascript:alert(1)");
    // Opened only now, as the invoke below is sent from this window, while the host calls above
    // just pass its label.
    main_window();
    EXPECT_EQ(fake_->invoke("main", "plugin:shell|open", {{"path", "mailto:help@example.com"}}),
              ok(nullptr));
    // The exact list, in order: the one web link and the mail address from the shell command, with
    // nothing from the two refused requests.
    EXPECT_EQ(fake_->opened,
              (std::vector<std::string>{"https://t.me/mirvak_bot", "mailto:help@example.com"}));
}

TEST_F(ShellCore, DialogsAnswerWhenTheyClose) {
    FakeWindow& main = main_window();
    // `chosen` without a value stands for a cancelled dialog, which the page gets as null in both
    // modes. A single choice is answered as a plain string, a multiple one as an array.
    struct Case {
        bool multiple;
        std::optional<std::vector<std::string>> chosen;
        json answer;
    };
    const Case cases[] = {
        {false, std::vector<std::string>{"/a/b.exe"}, ok("/a/b.exe")},
        {false, std::nullopt, ok(nullptr)},
        {true, std::vector<std::string>{"/a", "/b"}, ok({"/a", "/b"})},
        {true, std::nullopt, ok(nullptr)},
    };
    // Uses post and not invoke, because the answer can't come before the dialog is closed further
    // down.
    for (const Case& c : cases) {
        const int message = fake_->post(
            "main",
            json{{"cmd", "plugin:dialog|open"},
                 {"args",
                  {{"options",
                    {{"multiple", c.multiple},
                     {"filters", {{{"name", "Programs"}, {"extensions", {"exe", 1, "lnk"}}}}}}}}}}
                .dump(),
            app_->origin() + "/");
        fake_->pump();
        EXPECT_TRUE(fake_->answers_of(message).empty());  // open until closed
        ASSERT_FALSE(fake_->file_dialogs.empty());
        auto& dialog = fake_->file_dialogs.back();
        EXPECT_EQ(dialog.owner, &main);
        EXPECT_EQ(dialog.spec.title, "Open file");
        EXPECT_EQ(dialog.spec.multiple, c.multiple);
        ASSERT_EQ(dialog.spec.filters.size(), 1u);
        // The 1 among the extensions isn't a string and is left out, while the rest of the filter
        // is kept: ["exe", 1, "lnk"] becomes exe and lnk.
        EXPECT_EQ(dialog.spec.filters[0].extensions, (std::vector<std::string>{"exe", "lnk"}));
        // Plays the user closing the dialog. The answer travels through the main loop, so another
        // pump is needed before it can be read.
        dialog.done(c.chosen);
        fake_->pump();
        const auto answers = fake_->answers_of(message);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(json::parse(answers.front()), c.answer);
    }
    fake_->post(
        "main",
        json{{"cmd", "plugin:dialog|open"}, {"args", {{"options", {{"directory", true}}}}}}.dump(),
        app_->origin() + "/");
    // Read without a pump in between, so post itself has carried the command as far as the back
    // end. The title is the shell's default for choosing a folder, as the options name none.
    EXPECT_EQ(fake_->file_dialogs.back().spec.title, "Open folder");
    EXPECT_TRUE(fake_->file_dialogs.back().spec.directory);

    const int message =
        fake_->post("main",
                    json{{"cmd", "plugin:dialog|message"},
                         {"args", {{"message", "Done"}, {"kind", "warning"}, {"title", "Note"}}}}
                        .dump(),
                    app_->origin() + "/");
    fake_->pump();
    ASSERT_EQ(fake_->message_dialogs.size(), 1u);
    EXPECT_EQ(fake_->message_dialogs[0].kind, MessageKind::Warning);
    EXPECT_EQ(fake_->message_dialogs[0].title, "Note");
    EXPECT_EQ(fake_->message_dialogs[0].message, "Done");
    EXPECT_TRUE(fake_->answers_of(message).empty());
    // A message box has no result to report, so the page gets null once it is closed.
    fake_->message_dialogs[0].done();
    fake_->pump();
    EXPECT_EQ(fake_->answers_of(message), std::vector<std::string>{ok(nullptr).dump()});

    // A dialog that goes with its window, never answered: the page still hears back.
    const int dropped = fake_->post(
        "main", json{{"cmd", "plugin:dialog|message"}, {"args", {{"message", "x"}}}}.dump(),
        app_->origin() + "/");
    fake_->pump();
    // Destroys the dialog together with its unused `done` callback. With that the last hold on the
    // reply is gone, which is what makes the shell answer in its place.
    fake_->message_dialogs.clear();
    fake_->pump();
    // Compared with literal text because refused(...).dump() would sort the keys and put "error"
    // before "ok".
    EXPECT_EQ(
        fake_->answers_of(dropped),
        std::vector<std::string>{R"({"ok":false,"error":"the command ended without an answer"})"});
}

// Laying out a 10 MB text held the main loop for half a minute; messages
// are bounded, but a megabyte of text is still too much to lay out.
TEST_F(ShellCore, DialogTextsFromPagesAreShortenedWithAMark) {
    main_window();
    const std::string huge(1024 * 1024, 'x');
    // The mark counts towards the limit, so one unit fewer of the text is kept. U+2026 is three
    // bytes in UTF-8 but a single unit in UTF-16, so the result is exactly kDialogTextUnits long.
    const std::string shown = std::string(kDialogTextUnits - 1, 'x') + "\u2026";
    const std::string title = std::string(kDialogTitleUnits - 1, 'x') + "\u2026";
    fake_->post(
        "main",
        json{{"cmd", "plugin:dialog|message"}, {"args", {{"message", huge}, {"title", huge}}}}
            .dump(),
        app_->origin() + "/");
    // The program's own error box goes through the same shortening as a page's dialog, with the
    // same two limits.
    app_->show_error_box(huge, huge, [] {});
    fake_->pump();
    ASSERT_EQ(fake_->message_dialogs.size(), 1u);
    EXPECT_EQ(fake_->message_dialogs[0].message, shown);
    EXPECT_EQ(fake_->message_dialogs[0].title, title);
    ASSERT_EQ(fake_->error_boxes.size(), 1u);
    EXPECT_EQ(fake_->error_boxes[0].message, shown);
    EXPECT_EQ(fake_->error_boxes[0].title, title);
}

TEST_F(ShellCore, ProgramRequestsReachWindowsInOrderAndTheErrorBoxClosesOffTheLoop) {
    FakeWindow& main = main_window();
    // Starts from a hidden, disabled window, so that the requests below have something to change.
    main.hide();
    main.set_enabled(false);
    // Joined before anything is checked, so the requests are certainly queued when the next line
    // finds the window unchanged. The one for "nobody" has to be passed over without harm to the
    // others.
    std::thread([&] {
        app_->request_window("main",
                             {AppHandle::WindowRequest::Unminimize, AppHandle::WindowRequest::Show,
                              AppHandle::WindowRequest::Focus, AppHandle::WindowRequest::Enable});
        app_->request_window("nobody", {AppHandle::WindowRequest::Show});
    }).join();
    EXPECT_FALSE(main.visible);
    fake_->pump();
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.enabled);
    // A count and not a flag: one request focuses the window exactly once.
    EXPECT_EQ(main.focused, 1);

    // Carries the id of the thread on which the callback runs back to this one.
    std::promise<std::thread::id> closed_on;
    app_->show_error_box("Ошибка", "Что-то пошло не так",
                         [&] { closed_on.set_value(std::this_thread::get_id()); });
    // The box is opened by the main loop, so show_error_box returns before there is anything to
    // see.
    EXPECT_TRUE(fake_->error_boxes.empty());
    fake_->pump();
    ASSERT_EQ(fake_->error_boxes.size(), 1u);
    EXPECT_EQ(fake_->error_boxes[0].title, "Ошибка");
    EXPECT_EQ(fake_->error_boxes[0].message, "Что-то пошло не так");
    // Plays the user closing the box on the main thread. The callback must not run here, where a
    // slow one would hold up the loop.
    fake_->error_boxes[0].closed();
    auto on = closed_on.get_future();
    // Bounded, so that a callback which is never called fails the test instead of hanging it.
    ASSERT_EQ(on.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(on.get(), std::this_thread::get_id());
}

// The caller gives only the menu; the title and identifier that the back end receives are filled
// in from the program's context.
TEST_F(ShellCore, OneTrayWithTheProgramsName) {
    app::TraySpec spec;
    spec.menu.push_back({"quit", "Выход", true, std::nullopt});
    ASSERT_TRUE(app_->build_tray(spec).ok());
    ASSERT_EQ(fake_->trays.size(), 1u);
    EXPECT_EQ(fake_->trays[0].identity.title, "mirvak-vpn");
    EXPECT_EQ(fake_->trays[0].identity.identifier, "com.mirvak-vpn.app");
    EXPECT_EQ(fake_->trays[0].spec.menu[0].text, "Выход");
    // A second tray is an error even with the same spec, and the first one stays as it was.
    const auto again = app_->build_tray(spec);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "a tray icon exists already");
    EXPECT_EQ(app_->default_window_icon(), context_.window_icon);
}

// Objects whose members the program puts in a fixed order reach the page in that
// order, as text: the page sees what the command built, not a sorted copy.
TEST_F(ShellCore, AnswersKeepTheOrderOfTheirMembers) {
    // Replaces the shell from SetUp with one that has a hook. Returning true tells the shell that
    // the command was taken; "listed" resolves and any other name is rejected with an error
    // object.
    open([](Invocation& invocation) {
        // The plain json type sorts its keys and would send "logo" before "name". ordered_json
        // keeps the order in which they were set.
        nlohmann::ordered_json entry;
        entry["name"] = "b.exe";
        entry["logo"] = "AAAA";
        nlohmann::ordered_json error;
        error["code"] = "process";
        error["message"] = "Process: join: x";
        if (invocation.command == "listed") {
            invocation.resolve(nlohmann::ordered_json::array({entry}));
        } else {
            invocation.reject(error);
        }
        return true;
    });
    main_window();
    const int listed = fake_->post("main", json{{"cmd", "listed"}}.dump(), app_->origin() + "/");
    const int failed = fake_->post("main", json{{"cmd", "failed"}}.dump(), app_->origin() + "/");
    fake_->pump();
    // Compared as text on purpose: parsing into json would sort the members and hide a wrong
    // order.
    EXPECT_EQ(fake_->answers_of(listed),
              std::vector<std::string>{R"({"ok":true,"value":[{"name":"b.exe","logo":"AAAA"}]})"});
    EXPECT_EQ(fake_->answers_of(failed),
              std::vector<std::string>{
                  R"({"ok":false,"error":{"code":"process","message":"Process: join: x"}})"});
}

// The program's commands may answer from any thread, at any time, more than
// once or never: the page gets exactly one answer, on the main loop, and every
// reply handle is released.
TEST_F(ShellCore, EveryInvocationIsAnsweredExactlyOnceFromAnyThread) {
    // Filled by the hook and joined by the test, with the mutex guarding both uses.
    std::vector<std::thread> workers;
    std::mutex workers_mutex;
    open([&](Invocation& invocation) {
        if (invocation.command == "never") {
            return true;  // dropped unanswered
        }
        // False hands the command back to the shell as one the program doesn't know.
        if (invocation.command != "race") {
            return false;
        }
        // Two threads answer at once; the one on the main thread answers too.
        std::lock_guard lock(workers_mutex);
        for (int i = 0; i < 2; ++i) {
            // The copy of the invocation lets the worker answer after the hook has returned. The
            // copies share one reply, so only the first answer among them counts.
            workers.emplace_back([invocation, i] {
                if (i == 0) {
                    invocation.resolve(invocation.args["n"]);
                } else {
                    invocation.reject("late");
                }
            });
        }
        // The third rival for the same reply. It resolves with the same value as worker 0, so only
        // the refusal from worker 1 can look different to the page.
        invocation.resolve(invocation.args["n"]);
        return true;
    });
    main_window();
    constexpr int kCalls = 1000;
    std::vector<int> messages;
    for (int n = 0; n < kCalls; ++n) {
        messages.push_back(fake_->post("main", json{{"cmd", "race"}, {"args", {{"n", n}}}}.dump(),
                                       app_->origin() + "/"));
        // Pumps at n = 0, 50, 100 and so on, 20 times in all, so that some answers are delivered
        // while other workers are still running and not only at the end.
        if (n % 50 == 0) {
            fake_->pump();
        }
    }
    const int never = fake_->post("main", json{{"cmd", "never"}}.dump(), app_->origin() + "/");
    {
        // All workers have to be done before the last pump: by then every answer is queued and
        // their copies of the invocations are gone, which the count of dropped channels below
        // depends on.
        std::lock_guard lock(workers_mutex);
        for (auto& worker : workers) {
            worker.join();
        }
    }
    fake_->pump();
    for (int n = 0; n < kCalls; ++n) {
        const auto got = fake_->answers_of(messages[n]);
        // Two workers and the main thread answered, yet exactly one answer may arrive.
        ASSERT_EQ(got.size(), 1u) << n;
        const json answer = json::parse(got.front());
        // Whichever came first counts: the value, or the late refusal.
        EXPECT_TRUE(answer == ok(n) || answer == refused("late")) << answer;
    }
    EXPECT_EQ(
        fake_->answers_of(never),
        std::vector<std::string>{R"({"ok":false,"error":"the command ended without an answer"})"});
    // The record of answers is shared with other threads and has its own mutex, so it is read
    // under that lock.
    std::lock_guard lock(fake_->answers->mutex);
    // One reply channel for each of the 1000 races and one for "never". The dropped count must
    // match it, or some copy of a reply is still being held.
    EXPECT_EQ(fake_->answers->channels, kCalls + 1);
    EXPECT_EQ(fake_->answers->channels_dropped, kCalls + 1);
    // The workers called resolve and reject on their own threads, but delivery to the page has to
    // happen on the thread that pumps the loop.
    for (const auto& id : fake_->answers->delivered_on) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
}

}  // namespace
}  // namespace mirvak::shell
