// The web view host against the stand-in runtime, in one process under Wine: a
// page server on loopback, the stand-in's driver connection answered by the
// test, a real window and message loop.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "shell/win32/webview2/web_view.hpp"
#include "shell/win32/webview2_driver.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::shell::webview2 {
namespace {

using mirvak::testing::Driver;
using mirvak::testing::PageServer;
using nlohmann::json;
using namespace std::chrono_literals;

// Work handed to the main thread, run by the driver's pumping.
constexpr UINT kRun = WM_APP + 7;
// Treats the LPARAM of a kRun message as an owning pointer to a heap-allocated function, so kRun
// may only be posted with a pointer that nobody else will free.
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == kRun) {
        // The unique_ptr takes over what post_to_main released into the message, so the task is
        // freed once it has run.
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(l));
        (*task)();
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

class WebView2Host : public ::testing::Test {
protected:
    // gtest skips the test body when an ASSERT in here fails but still runs TearDown, which then
    // meets an empty view_ and perhaps a null window_.
    void SetUp() override {
        _putenv_s("MIRVAK_WEBVIEW2_DRIVER", std::to_string(driver_.port()).c_str());
        auto runtime =
            Runtime::load({RuntimeLocation::Kind::Client, MIRVAK_WEBVIEW2_STAND_IN, L"1.0.0.0"});
        ASSERT_TRUE(runtime.ok()) << runtime.error();
        runtime_ = std::move(runtime).value();

        WNDCLASSW type{};
        type.lpfnWndProc = window_procedure;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"MirvakWebViewHostTest";
        // The result is not checked because the class outlives a test: from the second test in a
        // process on, registration fails as a duplicate and the earlier class, with the same
        // procedure, serves. Creating the window is the step that has to succeed.
        RegisterClassW(&type);
        window_ = CreateWindowExW(0, type.lpszClassName, L"host test", WS_OVERLAPPEDWINDOW, 10, 10,
                                  460, 560, nullptr, nullptr, type.hInstance, nullptr);
        ASSERT_NE(window_, nullptr);
    }
    // The order matters: the view goes first, while its parent window still exists, then settling
    // lets work already posted to that window run, and only then is the window destroyed.
    void TearDown() override {
        view_.reset();
        driver_.settle();
        DestroyWindow(window_);
    }

    // Builds callbacks that record into the fixture's members. They capture this, so the view
    // holding them must be gone before the fixture is; TearDown sees to that.
    WebViewEvents events() {
        WebViewEvents e;
        e.message = [this](PostedMessage message) { messages_.push_back(std::move(message)); };
        e.navigation_allowed = [this](std::string_view address) {
            return address.starts_with(pages_.origin() + "/");
        };
        e.new_window = [this](std::string_view address) { new_windows_.emplace_back(address); };
        e.document_changed = [this] { ++documents_; };
        e.page_closed = [this] { ++page_closed_; };
        e.failed = [this](std::string reason) { failures_.push_back(std::move(reason)); };
        HWND window = window_;
        // May be called from any thread: it captures a copy of the window handle, and PostMessageW
        // queues the task for the thread that owns the window. The task is moved to the heap
        // because it has to outlive this call.
        e.post_to_main = [window](std::function<void()> task) {
            PostMessageW(window, kRun, 0,
                         reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
        };
        return e;
    }

    // Opens the web view on /loader and waits until the page is loaded.
    bool open() {
        WebViewSpec spec;
        spec.profile = scratch_ / "profile";
        spec.address = pages_.origin() + "/loader";
        spec.bridge_script = "/* bridge */";
        spec.transparent = true;
        // The view is stored before the wait, and the page loads while the wait pumps messages. A
        // null event makes open() return false, so tests assert its result before going on.
        view_ = WebView::create(runtime_, window_, spec, events());
        return !driver_.wait_for_event("loaded").is_null();
    }

    // A page message as the bridge posts it; from the page's own address unless given.
    void post(int id, std::string_view source = {}) {
        // The page's message is dumped to text and sent as a string inside the command, so it is
        // JSON within JSON; that is why the tests parse messages_[i].text again.
        json command = {
            {"op", "message"},
            {"view", 1},
            {"json", json{{"id", id}, {"cmd", "get_hwid"}, {"args", json::object()}}.dump()}};
        if (!source.empty()) {
            command["source"] = source;
        }
        driver_.send_command(command);
    }
    bool wait_for_messages(std::size_t count) {
        // The event handed to the predicate is ignored; what counts is how many messages the
        // callback has stored. Checking again after the wait turns a wait that ended early into
        // false.
        driver_.wait_for([&](const json&) { return messages_.size() >= count; }, "page messages");
        return messages_.size() >= count;
    }
    json wait_for_reply(int id) {
        return driver_.wait_for(
            [&](const json& e) {
                // The name is tested first because only then is "message" read, and a const lookup
                // of a missing key is not allowed in this library. Fired events carry no "reply",
                // so they give -1 and match no id.
                return e.value("ev", "") == "posted" && e["message"].value("reply", -1) == id;
            },
            "a reply");
    }
    std::size_t count(const std::string& event) const {
        std::size_t n = 0;
        for (const auto& e : driver_.log()) {
            // The comparison adds 1 or 0, and an entry without "ev" counts as an empty name.
            n += e.value("ev", "") == event;
        }
        return n;
    }
    // Position of the first event of the name satisfying the test, or -1.
    long position(
        const std::string& event,
        const std::function<bool(const json&)>& test = [](const json&) { return true; }) {
        const auto& log = driver_.log();
        // The log is searched from the front, so a smaller index means an earlier event, and tests
        // compare two positions to prove an order. A -1 has to be ruled out before indexing;
        // passed to at() it becomes a huge index and throws.
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].value("ev", "") == event && test(log[i])) {
                return long(i);
            }
        }
        return -1;
    }

    // Members are destroyed from last to first: the view before the runtime, the runtime before
    // the driver, and the scratch folder holding the profile at the very end.
    testing::ScratchDir scratch_;
    PageServer pages_;
    Driver driver_;
    Runtime runtime_;
    HWND window_ = nullptr;
    std::unique_ptr<WebView> view_;
    // Kept in order of arrival. Each entry also holds the reply object, which lets a test answer
    // late, out of order or after the view is gone.
    std::vector<PostedMessage> messages_;
    std::vector<std::string> new_windows_;
    std::vector<std::string> failures_;
    int documents_ = 0;
    int page_closed_ = 0;
};

TEST_F(WebView2Host, OpensTransparentWithTheBridgeBeforeTheFirstDocument) {
    ASSERT_TRUE(open());
    ASSERT_TRUE(failures_.empty()) << failures_.front();
    const auto& log = driver_.log();
    const json environment = log.at(position("environment"));
    // Compared as paths, not as strings, so a difference between slash and backslash does not fail
    // the test.
    EXPECT_EQ(std::filesystem::path(environment["user_data_folder"].get<std::string>()),
              scratch_ / "profile");
    const long background = position("background");
    ASSERT_GE(background, 0);
    // An alpha of 0 is what spec.transparent has to turn into.
    EXPECT_EQ(log[background]["a"], 0);
    const long script =
        position("script", [](const json& e) { return e["text"] == "/* bridge */"; });
    const long navigation = position("navigation");
    ASSERT_GE(script, 0);
    ASSERT_GE(navigation, 0);
    EXPECT_LT(background, navigation);
    EXPECT_LT(script, navigation) << "the first document would miss the bridge";
    EXPECT_EQ(log[navigation]["uri"], pages_.origin() + "/loader");
    EXPECT_EQ(log[navigation]["cancelled"], false);

    const json loaded = log.at(position("loaded"));
    EXPECT_EQ(loaded["status"], 200);
    EXPECT_EQ(loaded["title"], "fixture page");
    EXPECT_EQ(documents_, 1);

    RECT client{};
    // A client rectangle starts at 0,0, so right and bottom are its width and height. The window
    // is 460 by 560 including its frame, so a view sized to the whole window would fail here.
    GetClientRect(window_, &client);
    const json bounds = log.at(position("bounds"));
    EXPECT_EQ(bounds["width"], client.right);
    EXPECT_EQ(bounds["height"], client.bottom);

    const std::vector<std::pair<std::string, bool>> settings = {
        {"IsScriptEnabled", true},        {"IsWebMessageEnabled", true},
        {"AreDevToolsEnabled", false},    {"IsStatusBarEnabled", false},
        {"AreHostObjectsAllowed", false}, {"IsZoomControlEnabled", false}};
    for (const auto& [name, value] : settings) {
        // Looked up by name, so the settings may be applied in any order, but one that is never
        // applied gives -1 and fails.
        const long at = position("setting", [&](const json& e) { return e["name"] == name; });
        ASSERT_GE(at, 0) << name;
        EXPECT_EQ(log[at]["value"], value) << name;
    }
    EXPECT_EQ(count("unimplemented"), 0u);
}

TEST_F(WebView2Host, ALoaderBesideTheProgramServesAsWell) {
    // This is the same library that SetUp loads as a Client; only the kind and the empty version
    // differ. The "road" of the environment event then shows which way the environment was
    // created.
    auto loader =
        Runtime::load({RuntimeLocation::Kind::Loader, MIRVAK_WEBVIEW2_STAND_IN, std::wstring()});
    ASSERT_TRUE(loader.ok()) << loader.error();
    runtime_ = std::move(loader).value();
    ASSERT_TRUE(open());
    EXPECT_EQ(driver_.log().at(position("environment"))["road"], "loader");
    EXPECT_EQ(driver_.log().at(position("loaded"))["status"], 200);
}

TEST_F(WebView2Host, ADllWithoutTheEntryPointIsRefused) {
    // Any DLL without the export: the system's own.
    auto wrong = Runtime::load({RuntimeLocation::Kind::Client, L"kernel32.dll", L"1.0.0.0"});
    ASSERT_FALSE(wrong.ok());
    // The error has to name the missing export, which tells a library of the wrong kind from one
    // that could not be loaded at all.
    EXPECT_NE(wrong.error().find("CreateWebViewEnvironmentWithOptionsInternal"), std::string::npos)
        << wrong.error();
}

TEST_F(WebView2Host, MessagesCarryTheirSourceAndRepliesAndEventsGoBackById) {
    ASSERT_TRUE(open());
    post(7);
    // A message from a foreign address is still delivered, with that address as its source, so
    // judging it is left to whoever receives it.
    post(8, "http://127.0.0.2:1/foreign");
    ASSERT_TRUE(wait_for_messages(2));
    EXPECT_EQ(messages_[0].source, pages_.origin() + "/loader");
    EXPECT_EQ(json::parse(messages_[0].text)["id"], 7);
    EXPECT_EQ(json::parse(messages_[0].text)["cmd"], "get_hwid");
    EXPECT_EQ(messages_[1].source, "http://127.0.0.2:1/foreign");

    // Message 8 is answered before message 7, so replies can't be matched by order. The join
    // blocks the thread that pumps messages, so send has to return without waiting for that
    // thread.
    std::thread([&] { messages_[1].reply->send(R"({"ok":false,"error":"refused"})"); }).join();
    std::thread([&] { messages_[0].reply->send(R"({"ok":true,"value":"A"})"); }).join();
    EXPECT_EQ(wait_for_reply(7)["message"]["text"], R"({"ok":true,"value":"A"})");
    EXPECT_EQ(wait_for_reply(8)["message"]["text"], R"({"ok":false,"error":"refused"})");

    view_->fire(5, R"({"event":"vpn://status","id":3,"payload":"connected"})");
    const json fired = driver_.wait_for(
        [](const json& e) {
            return e.value("ev", "") == "posted" && e["message"].contains("fire");
        },
        "an event");
    // The two numbers stay apart: 5 is the one given to fire and wraps the event, while the
    // event's own id 3 stays inside "message".
    EXPECT_EQ(fired["message"]["fire"], 5);
    EXPECT_EQ(fired["message"]["message"]["payload"], "connected");

    // A message that is not the bridge's (no id) has no way back and goes nowhere.
    driver_.send_command({{"op", "message"}, {"view", 1}, {"json", R"({"cmd":"get_hwid"})"}});
    // Without settling, the count below would still be 2 simply because the message had not been
    // handled yet.
    driver_.settle();
    EXPECT_EQ(messages_.size(), 2u);
}

TEST_F(WebView2Host, ABurstOfRepliesFromManyThreadsEachArriveOnce) {
    ASSERT_TRUE(open());
    constexpr int kCount = 1000;
    for (int id = 1; id <= kCount; ++id) {
        post(id);
    }
    ASSERT_TRUE(wait_for_messages(kCount));
    std::vector<std::thread> threads;
    std::atomic<int> next{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Each increment hands an index to one thread only. Every thread overshoots once
            // before it stops, so the counter ends at 1008. Reading messages_ without a lock works
            // because the thread that appends to it is blocked in join.
            for (int i; (i = next++) < kCount;) {
                const int id = json::parse(messages_[i].text)["id"];
                messages_[i].reply->send(json{{"ok", true}, {"value", id}}.dump());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    driver_.wait_for([&](const json&) { return count("posted") >= std::size_t(kCount); },
                     "every reply");
    driver_.settle();  // a second copy of any reply would arrive meanwhile
    // Slot 0 stays unused so that ids 1 to 1000 index directly; at() throws on an id beyond them.
    // A final 0 means a lost reply and a 2 a repeated one.
    std::vector<int> seen(kCount + 1, 0);
    for (const auto& e : driver_.log()) {
        if (e.value("ev", "") == "posted") {
            const int id = e["message"]["reply"];
            // The value sent was the id itself, so a text delivered under another message's id
            // shows up here.
            EXPECT_EQ(json::parse(e["message"]["text"].get<std::string>())["value"], id);
            ++seen.at(id);
        }
    }
    for (int id = 1; id <= kCount; ++id) {
        EXPECT_EQ(seen[id], 1) << "reply " << id;
    }
}

TEST_F(WebView2Host, NavigationStaysOnTheOwnOriginAndNewWindowsOpenNothing) {
    ASSERT_TRUE(open());
    driver_.send_command({{"op", "navigate"}, {"view", 1}, {"uri", "https://example.com/"}});
    const json refused = driver_.wait_for(
        [](const json& e) { return e.value("ev", "") == "navigation" && e["cause"] == "page"; },
        "the outside navigation");
    EXPECT_EQ(refused["cancelled"], true);

    driver_.send_command({{"op", "navigate"}, {"view", 1}, {"uri", pages_.origin() + "/other"}});
    const json loaded = driver_.wait_for(
        [&](const json& e) {
            return e.value("ev", "") == "loaded" && e["uri"] == pages_.origin() + "/other";
        },
        "the own page");
    EXPECT_EQ(loaded["status"], 200);
    // The two loads are /loader and /other; a third would be the outside page.
    EXPECT_EQ(count("loaded"), 2u) << "the outside page was loaded";
    EXPECT_EQ(documents_, 2);

    driver_.send_command({{"op", "new_window"}, {"view", 1}, {"uri", "https://example.com/x"}});
    // Reported as handled although the callback only records the address, so the runtime has no
    // window of its own to open.
    EXPECT_EQ(driver_.wait_for_event("new_window")["handled"], true);
    EXPECT_EQ(new_windows_, std::vector<std::string>{"https://example.com/x"});

    driver_.send_command({{"op", "close"}, {"view", 1}});
    driver_.settle();
    EXPECT_EQ(page_closed_, 1);
}

TEST_F(WebView2Host, RepliesForAReplacedOrClosedPageAreDropped) {
    ASSERT_TRUE(open());
    post(1);
    ASSERT_TRUE(wait_for_messages(1));
    driver_.send_command({{"op", "navigate"}, {"view", 1}, {"uri", pages_.origin() + "/other"}});
    driver_.wait_for(
        [&](const json& e) {
            return e.value("ev", "") == "loaded" && e["uri"] != pages_.origin() + "/loader";
        },
        "the next page");
    // The new document numbers its messages from 1 again: the old answer must not reach it.
    messages_[0].reply->send(R"({"ok":true,"value":"stale"})");
    // Posted after the stale answer, so waiting for this message also gives that answer time to go
    // out if it wrongly could.
    post(2);
    ASSERT_TRUE(wait_for_messages(2));
    EXPECT_EQ(messages_[1].source, pages_.origin() + "/other");
    // messages_ still holds the reply object of message 2, so the answer below is sent through an
    // object that has outlived its view.
    view_.reset();
    driver_.wait_for_event("closed");
    std::thread([&] { messages_[1].reply->send(R"({"ok":true,"value":"late"})"); }).join();
    driver_.settle();
    // One check covers both answers: the stale one for the replaced document and the late one for
    // the closed view.
    EXPECT_EQ(count("posted"), 0u);
}

}  // namespace
}  // namespace mirvak::shell::webview2
