// The tray icon's window turns the notification area's messages into the program's
// events; the real click through a docked icon is in the program's end-to-end suite.

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "shell/win32/win32_backend.hpp"
#include "shell/win32/win32_support.hpp"

namespace mirvak::shell::win32 {
namespace {

using app::MouseButton;
using app::MouseButtonState;
using Kind = app::TrayIconEvent::Kind;

TEST(Win32Tray, PointerMessagesBecomeIconEventsAndASecondTrayIsRefused) {
    std::vector<app::TrayIconEvent> events;
    app::TraySpec spec;
    spec.icon = window_icon();
    spec.menu = {{"quit", "Выход", true, std::nullopt}};
    spec.menu_on_left_click = false;  // a menu would wait for a choice here
    spec.on_icon_event = [&](const app::TrayIconEvent& event) { events.push_back(event); };
    auto made = create_tray_icon(spec, {"mirvak-vpn", "com.mirvak-vpn.app"});
    ASSERT_TRUE(made.ok()) << made.error();
    // The refusal must leave the first icon working, since the rest of the test goes on with it.
    EXPECT_FALSE(create_tray_icon(spec, {"mirvak-vpn", "com.mirvak-vpn.app"}).ok());

    // FindWindowW sees top-level windows and not message-only ones, so the tray's window has to be
    // a hidden top-level one. Its title is the first of the two names given at creation.
    HWND tray = FindWindowW(L"MirvakTray", L"mirvak-vpn");
    ASSERT_NE(tray, nullptr);
    EXPECT_FALSE(IsWindowVisible(tray));
    // A double click counts as Down. A move has no button, so its row pins the values the event
    // carries anyway: Left and Up.
    const struct {
        UINT message;
        Kind kind;
        MouseButton button;
        MouseButtonState state;
    } cases[] = {
        {WM_LBUTTONDOWN, Kind::Click, MouseButton::Left, MouseButtonState::Down},
        {WM_LBUTTONUP, Kind::Click, MouseButton::Left, MouseButtonState::Up},
        {WM_LBUTTONDBLCLK, Kind::DoubleClick, MouseButton::Left, MouseButtonState::Down},
        {WM_RBUTTONDOWN, Kind::Click, MouseButton::Right, MouseButtonState::Down},
        {WM_RBUTTONUP, Kind::Click, MouseButton::Right, MouseButtonState::Up},
        {WM_MBUTTONUP, Kind::Click, MouseButton::Middle, MouseButtonState::Up},
        {WM_MOUSEMOVE, Kind::Move, MouseButton::Left, MouseButtonState::Up},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so that a size of 1 means one event for this one message.
        events.clear();
        // Version 4 of the notification messages: the event in the low word.
        SendMessageW(tray, WM_APP + 2, 0, MAKELPARAM(c.message, 1));
        // No pumping is needed, as SendMessageW returns after the window procedure has run. For
        // WM_LBUTTONDOWN, 0x0201, the packed parameter is 0x00010201.
        ASSERT_EQ(events.size(), 1u) << c.message;
        EXPECT_EQ(events[0].kind, c.kind) << c.message;
        EXPECT_EQ(events[0].button, c.button) << c.message;
        EXPECT_EQ(events[0].state, c.state) << c.message;
    }
    remove_tray_icon();
}

TEST(Win32Tray, IconImageCarriesTheWindowIconsPixels) {
    HICON icon = icon_from_rgba(window_icon());
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof header.bmiHeader;
    header.bmiHeader.biWidth = 32;
    // A negative height asks for rows from the top down, the order the comparison below expects; a
    // positive one would give the image upside down.
    header.bmiHeader.biHeight = -32;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> bgra(32 * 32 * 4);
    HDC screen = GetDC(nullptr);
    // GetDIBits returns the number of rows it copied, so 32 means the whole image.
    ASSERT_EQ(GetDIBits(screen, info.hbmColor, 0, 32, bgra.data(), &header, DIB_RGB_COLORS), 32);
    ReleaseDC(nullptr, screen);
    // GetIconInfo hands out copies of both bitmaps, which the caller must delete; DestroyIcon does
    // not free them.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    const auto& rgba = window_icon();
    // GDI keeps a pixel as blue, green, red, alpha, so the first and third bytes change places: 10
    // 20 30 FF in rgba is expected as 30 20 10 FF in bgra.
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        ASSERT_EQ(bgra[i], rgba[i + 2]) << i;
        ASSERT_EQ(bgra[i + 1], rgba[i + 1]) << i;
        ASSERT_EQ(bgra[i + 2], rgba[i]) << i;
        ASSERT_EQ(bgra[i + 3], rgba[i + 3]) << i;
    }
}

}  // namespace
}  // namespace mirvak::shell::win32
