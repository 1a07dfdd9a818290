// Page windows of the Win32 back end as the system sees them (Wine in Xvfb at 96 DPI).

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "shell/win32/win32_backend.hpp"
#include "shell/win32/win32_support.hpp"

namespace mirvak::shell::win32 {
namespace {

using mirvak::testing::pump_until;
using mirvak::testing::RecordingHost;

// The common starting point of the tests: a frameless, fixed-size, transparent window. Each test
// changes only the options it is about.
WindowSpec page(std::string label) {
    WindowSpec spec;
    spec.config.label = std::move(label);
    spec.config.url = "/loader";
    spec.config.title = "mirvak-vpn";
    spec.config.width = 460;
    spec.config.height = 560;
    spec.config.resizable = false;
    spec.config.decorations = false;
    spec.config.transparent = true;
    spec.config.shadow = false;
    // The spec stores only the address, so the icon has to outlive it.
    spec.icon = &window_icon();
    return spec;
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value. The caller
// therefore gets null on failure and has to check before using the window.
std::unique_ptr<NativeWindow> open(const WindowSpec& spec, RecordingHost& host) {
    std::string error;
    auto window = create_page_window(spec, host, nullptr, {}, error);
    EXPECT_NE(window, nullptr) << error;
    return window;
}

class Win32Window : public ::testing::Test {
protected:
    // At 96 DPI logical and physical pixels are equal, so sizes can be compared directly; at a
    // scale of 1.25, a width of 460 would be 575 pixels.
    void SetUp() override { ASSERT_EQ(system_scale(), 1.0) << "the tests expect 96 DPI"; }
    // A member of the fixture, so it outlives the windows, which are locals of the test bodies and
    // report to it by reference.
    RecordingHost host;
};

TEST_F(Win32Window, FramelessWindowIsAPopupWhoseWholeAreaIsTheClientAtTheLogicalSize) {
    auto window = open(page("main"), host);
    ASSERT_NE(window, nullptr);
    HWND hwnd = window_handle(*window);
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_EQ(style & (WS_CAPTION | WS_BORDER | WS_THICKFRAME), 0);
    EXPECT_TRUE(style & WS_MINIMIZEBOX) << "the taskbar must be able to minimise it";
    EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_APPWINDOW);

    // Equal inner and outer sizes and positions prove that no frame takes space from the page.
    EXPECT_EQ(window->inner_size().width, 460);
    EXPECT_EQ(window->inner_size().height, 560);
    EXPECT_EQ(window->outer_size().width, 460);
    EXPECT_EQ(window->outer_size().height, 560);
    EXPECT_EQ(window->inner_position().x, window->outer_position().x);
    EXPECT_EQ(window->inner_position().y, window->outer_position().y);
    EXPECT_EQ(window->scale_factor(), 1.0);
    EXPECT_EQ(window->title(), "mirvak-vpn");
    EXPECT_TRUE(window->is_visible());
    EXPECT_TRUE(window->is_enabled());
    EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), 0);
}

TEST_F(Win32Window, DecoratedResizableWindowKeepsTheClientSizeInsideItsFrame) {
    WindowSpec spec = page("framed");
    spec.config.decorations = true;
    spec.config.resizable = true;
    // Text outside ASCII shows that the title survives the way to the system's wide strings and
    // back.
    spec.config.title = "Окно";
    auto window = open(spec, host);
    ASSERT_NE(window, nullptr);
    const LONG style = GetWindowLongW(window_handle(*window), GWL_STYLE);
    // WS_CAPTION is made of two bits, one of them WS_BORDER, so the whole mask is compared; a
    // plain border would pass a test for non-zero.
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_TRUE(style & WS_THICKFRAME);
    EXPECT_EQ(window->inner_size().width, 460);
    EXPECT_EQ(window->inner_size().height, 560);
    EXPECT_GT(window->outer_size().height, 560);
    EXPECT_EQ(window->title(), "Окно");
}

TEST_F(Win32Window, PositionSkipTaskbarOwnerAndVisibilityComeFromTheOptions) {
    auto owner = open(page("main"), host);
    ASSERT_NE(owner, nullptr);
    WindowSpec spec = page("message");
    spec.config.width = 340;
    spec.config.height = 260;
    spec.config.x = 120;
    spec.config.y = 80;
    spec.config.skip_taskbar = true;
    spec.config.visible = false;
    // The owner is declared before the owned window, so it is destroyed after it when the test
    // ends.
    spec.owner = owner.get();
    auto message = open(spec, host);
    ASSERT_NE(message, nullptr);
    HWND hwnd = window_handle(*message);
    EXPECT_EQ(message->outer_position().x, 120);
    EXPECT_EQ(message->outer_position().y, 80);
    EXPECT_EQ(message->inner_size().width, 340);
    EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_EQ(GetWindow(hwnd, GW_OWNER), window_handle(*owner));
    EXPECT_FALSE(message->is_visible());
    message->show();
    EXPECT_TRUE(message->is_visible());
    message->hide();
    EXPECT_FALSE(message->is_visible());
}

TEST_F(Win32Window, CloseIsOnlyARequestWhileDestroyReportsOnceAndTakesOwnedWindowsAlong) {
    auto main = open(page("main"), host);
    ASSERT_NE(main, nullptr);
    WindowSpec spec = page("message");
    spec.owner = main.get();
    auto message = open(spec, host);
    ASSERT_NE(message, nullptr);

    // SendMessageW returns only after the window has handled the message, so the request can be
    // checked without pumping.
    SendMessageW(window_handle(*main), WM_CLOSE, 0, 0);
    EXPECT_EQ(host.closes, (std::vector<std::string>{"main"}));
    EXPECT_TRUE(IsWindow(window_handle(*main)));
    EXPECT_TRUE(host.destroys.empty());

    // The handle is read beforehand because destroying the owner also destroys this window.
    HWND message_hwnd = window_handle(*message);
    main->destroy();
    EXPECT_FALSE(IsWindow(message_hwnd));
    // Each window reports its own end exactly once.
    std::vector<std::string> destroyed = host.destroys;
    // A copy is sorted because the order in which the two windows report is not part of the rule.
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_EQ(destroyed, (std::vector<std::string>{"main", "message"}));
    main.reset();
    message.reset();
    // Dropping objects whose windows are already gone must not report again, so the count stays at
    // 2.
    EXPECT_EQ(host.destroys.size(), 2u);
}

TEST_F(Win32Window, DroppingTheObjectDestroysTheWindowWithoutReporting) {
    auto window = open(page("help"), host);
    ASSERT_NE(window, nullptr);
    HWND hwnd = window_handle(*window);
    // Unlike destroy(), dropping the object is silent: the window goes, but the host hears
    // nothing.
    window.reset();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_TRUE(host.destroys.empty());
}

TEST_F(Win32Window, DisabledWindowTakesNoInputUntilEnabled) {
    auto window = open(page("main"), host);
    ASSERT_NE(window, nullptr);
    window->set_enabled(false);
    EXPECT_FALSE(window->is_enabled());
    EXPECT_FALSE(IsWindowEnabled(window_handle(*window)));
    window->set_enabled(true);
    EXPECT_TRUE(window->is_enabled());
}

TEST_F(Win32Window, MinimisedOrHiddenWindowComesBackWithFocus) {
    auto other = open(page("other"), host);
    auto window = open(page("main"), host);
    ASSERT_NE(window, nullptr);
    HWND hwnd = window_handle(*window);
    window->minimize();
    // The window's state may change only after messages are handled, so the test pumps until it
    // does.
    EXPECT_TRUE(pump_until([&] { return IsIconic(hwnd) != FALSE; }));
    window->unminimize();
    EXPECT_TRUE(pump_until([&] { return !IsIconic(hwnd); }));
    window->hide();
    // Another window takes the focus first, so the hidden one has to show itself and win the
    // foreground back, not merely keep it.
    other->focus();
    window->focus();
    EXPECT_TRUE(window->is_visible());
    EXPECT_TRUE(pump_until([&] { return GetForegroundWindow() == hwnd; }));
}

TEST_F(Win32Window, DraggingMovesTheWindowWithThePointerWhileTheButtonIsDown) {
    auto window = open(page("main"), host);
    ASSERT_NE(window, nullptr);
    HWND hwnd = window_handle(*window);
    SetWindowPos(hwnd, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    pump_until([&] { return window->outer_position().x == 100; });
    // The pointer grabs the window 50 pixels right of and 10 below its corner at 100,100. Moved to
    // 250,170, it should carry the corner to 200,160.
    SetCursorPos(150, 110);
    INPUT press{};
    press.type = INPUT_MOUSE;
    press.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    SendInput(1, &press, sizeof press);
    // Lets the button press be handled before the drag starts, since dragging depends on the
    // button being down.
    mirvak::testing::pump_for(std::chrono::milliseconds(100));
    window->start_dragging();
    // The move loop runs inside the posted message; the pointer moves and lets go from here.
    std::thread([] {
        // The pauses give the main thread time to enter the move loop before the pointer moves,
        // and to follow the move before the button is let go.
        Sleep(300);
        INPUT move{};
        move.type = INPUT_MOUSE;
        move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        // Absolute mouse input runs from 0 to 65535 across the screen. On a screen 1024 pixels
        // wide, 250 becomes 250 * 65535 / 1024 = 15999. The rounding is one reason for the
        // tolerance in the last check.
        move.mi.dx = 250 * 65535 / GetSystemMetrics(SM_CXSCREEN);
        move.mi.dy = 170 * 65535 / GetSystemMetrics(SM_CYSCREEN);
        SendInput(1, &move, sizeof move);
        Sleep(200);
        INPUT release{};
        release.type = INPUT_MOUSE;
        release.mi.dwFlags = MOUSEEVENTF_LEFTUP;
        SendInput(1, &release, sizeof release);
    }).detach();
    // The move loop holds up the pumping, so this condition is looked at again only once the
    // button has been released.
    EXPECT_TRUE(
        pump_until([&] { return window->outer_position().x > 150; }, std::chrono::seconds(5)))
        << window->outer_position().x;
    EXPECT_NEAR(window->outer_position().y, 160, 5);
}

}  // namespace
}  // namespace mirvak::shell::win32
