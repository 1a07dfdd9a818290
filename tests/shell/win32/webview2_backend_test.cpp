// The Win32 back end with its web views: the stand-in runtime installed for the
// user as the runtime's updater records one, found when the back end opens, and
// page windows whose web views report to the shell's core.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "shell/win32/webview2_driver.hpp"
#include "shell/win32/win32_backend.hpp"
#include "shell/win32/win32_support.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::shell::win32 {
namespace {

using mirvak::testing::Driver;
using mirvak::testing::PageServer;
using nlohmann::json;

const wchar_t kRuntimeKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The core's side, as far as these tests look.
struct Core final : WindowHost {
    // A stored message keeps its reply object, through which the test answers the page later.
    std::vector<std::pair<std::string, PostedMessage>> messages;
    std::vector<std::string> destroys;
    std::string origin;

    void page_message(const std::string& label, PostedMessage message) override {
        messages.emplace_back(label, std::move(message));
    }
    bool navigation_allowed(const std::string&, std::string_view address) override {
        // The slash ends the port number: without it an origin ending in :5000 would also admit an
        // address on port 50001.
        return address.starts_with(origin + "/");
    }
    void new_window_requested(const std::string&, std::string_view) override {}
    void document_changed(const std::string&) override {}
    void close_requested(const std::string&) override {}
    void destroyed(const std::string& label) override { destroys.push_back(label); }
};

class Win32WebView : public ::testing::Test {
protected:
    void SetUp() override {
        _putenv_s("MIRVAK_WEBVIEW2_DRIVER", std::to_string(driver_.port()).c_str());
        core_.origin = pages_.origin();
    }
    // Runs after a failed test too, so no entry is left pointing into a scratch folder that is
    // about to go.
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kRuntimeKey); }

    // The stand-in placed as version 130.0.0.1 of an installed runtime.
    void install_runtime() {
        const auto folder = scratch_ / "runtime" / "130.0.0.1";
        std::filesystem::create_directories(folder / "EBWebView" / "x64");
        std::filesystem::copy_file(MIRVAK_WEBVIEW2_STAND_IN,
                                   folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRuntimeKey, 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const auto set = [&](const wchar_t* name, const std::wstring& data) {
            RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           DWORD((data.size() + 1) * sizeof(wchar_t)));
        };
        set(L"pv", L"130.0.0.1");
        set(L"EBWebView", folder.wstring());
        RegCloseKey(key);
    }

    WebProfile profile() const {
        WebProfile p;
        p.folder = scratch_ / "profile";
        return p;
    }

    WindowSpec page(std::string label) const {
        WindowSpec spec;
        spec.config.label = std::move(label);
        spec.config.url = "/loader";
        spec.config.title = "mirvak-vpn";
        spec.config.width = 460;
        spec.config.height = 560;
        spec.config.decorations = false;
        spec.config.transparent = true;
        spec.address = pages_.origin() + "/loader";
        // backend_ must already be set when a test calls page(), because the bridge script comes
        // from it.
        spec.bridge_script = backend_->bridge_transport();
        return spec;
    }

    // The order of these members matters, as they are destroyed in reverse: the back end goes
    // first, while the core, the driver connection and the page server it works with still exist,
    // and the scratch folder with the profile and the installed runtime goes last.
    testing::ScratchDir scratch_;
    PageServer pages_;
    Driver driver_;
    Core core_;
    std::unique_ptr<Backend> backend_;
};

TEST_F(Win32WebView, WithoutARuntimeTheBackEndDoesNotOpenAndSaysWhy) {
    // Clears an entry that an interrupted run may have left. If there is none, the call only
    // returns an error code, which does not matter here.
    RegDeleteTreeW(HKEY_CURRENT_USER, kRuntimeKey);
    auto opened = open_backend();
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().find("WebView2 Runtime is not installed"), std::string::npos)
        << opened.error();
}

// One pass through a window's life, each step building on the one before: load, message and reply,
// event, refused navigation, close. The driver plays the page's part, and Core records what
// reaches the shell.
TEST_F(Win32WebView, APageWindowShowsItsPageAndCarriesItsMessagesBothWays) {
    install_runtime();
    auto opened = open_backend();
    ASSERT_TRUE(opened.ok()) << opened.error();
    backend_ = std::move(opened).value();
    ASSERT_TRUE(backend_->start(profile(), core_).ok());
    EXPECT_NE(backend_->bridge_transport().find("chrome.webview"), std::string::npos);
    auto made = backend_->create_window(page("main"));
    ASSERT_TRUE(made.ok()) << made.error();
    // A local, so the window is destroyed before backend_, which belongs to the fixture.
    auto window = std::move(made).value();

    // Waiting for the load first also collects the events that came before it, which first() then
    // looks up.
    const json loaded = driver_.wait_for_event("loaded");
    EXPECT_EQ(loaded["uri"], pages_.origin() + "/loader");
    EXPECT_EQ(loaded["status"], 200);
    // The log keeps events that wait_for has already taken from the unread queue, so these checks
    // do not depend on what was waited for.
    const auto& log = driver_.log();
    const auto first = [&](const std::string& name) {
        for (const auto& e : log) {
            if (e.value("ev", "") == name) {
                return e;
            }
        }
        return json();
    };
    EXPECT_EQ(first("environment")["road"], "client");
    EXPECT_EQ(std::filesystem::path(first("environment")["user_data_folder"].get<std::string>()),
              scratch_ / "profile");
    EXPECT_EQ(first("controller")["title"], "mirvak-vpn");
    // The transparent flag set in page() must arrive as a background with zero alpha.
    EXPECT_EQ(first("background")["a"], 0);
    // The web view covers the client area, also after the system has settled the frame.
    driver_.settle();
    // The last bounds event is the one that counts, as the view may be resized more than once
    // while the window settles.
    json bounds;
    for (const auto& e : driver_.log()) {
        if (e.value("ev", "") == "bounds") {
            bounds = e;
        }
    }
    EXPECT_EQ(bounds["width"], window->inner_size().width);
    EXPECT_EQ(bounds["height"], window->inner_size().height);

    driver_.send_command(
        {{"op", "message"}, {"view", 1}, {"json", R"({"id":3,"cmd":"get_hwid","args":{}})"}});
    ASSERT_TRUE(mirvak::testing::pump_until([&] { return !core_.messages.empty(); }));
    EXPECT_EQ(core_.messages[0].first, "main");
    EXPECT_EQ(core_.messages[0].second.source, pages_.origin() + "/loader");
    // The id is not given here: the reply object has to remember it, and the message posted to the
    // page must carry 3 again.
    core_.messages[0].second.reply->send(R"({"ok":true,"value":"HW"})");
    const json reply = driver_.wait_for(
        [](const json& e) {
            // The kind is tested first because indexing a const json by a key it lacks is
            // undefined, and other events may have no message.
            return e.value("ev", "") == "posted" && e["message"].contains("reply");
        },
        "the reply");
    EXPECT_EQ(reply["message"]["reply"], 3);
    EXPECT_EQ(reply["message"]["text"], R"({"ok":true,"value":"HW"})");

    window->fire(2, R"({"event":"vpn://status","id":1,"payload":"connected"})");
    const json fired = driver_.wait_for(
        [](const json& e) {
            return e.value("ev", "") == "posted" && e["message"].contains("fire");
        },
        "the event");
    EXPECT_EQ(fired["message"]["fire"], 2);

    // This address does not begin with the page server's origin, so Core::navigation_allowed
    // refuses it, and the refusal must reach the web view as a cancelled navigation.
    driver_.send_command({{"op", "navigate"}, {"view", 1}, {"uri", "https://example.com/"}});
    EXPECT_EQ(
        driver_.wait_for(
            [](const json& e) { return e.value("ev", "") == "navigation" && e["cause"] == "page"; },
            "the outside navigation")["cancelled"],
        true);

    // The page closing itself takes its window with it.
    driver_.send_command({{"op", "close"}, {"view", 1}});
    ASSERT_TRUE(mirvak::testing::pump_until([&] { return !core_.destroys.empty(); }));
    // Comparing the whole list also catches a window reported as destroyed twice.
    EXPECT_EQ(core_.destroys, std::vector<std::string>{"main"});
    driver_.wait_for_event("closed");
}

}  // namespace
}  // namespace mirvak::shell::win32
