// The tray icon: Shell_NotifyIconW with a hidden window of its own that receives the
// icon's pointer events and owns the popup menu (a menu needs a foreground window
// that is not message-only).

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/windows/wide.hpp"
#include "shell/win32/win32_backend.hpp"

namespace mirvak::shell::win32 {

namespace {

constexpr UINT kIconMessage = WM_APP + 2;
constexpr UINT kIconId = 1;
// Commands start at 1 because TrackPopupMenu returns 0 when nothing was chosen.
constexpr UINT kFirstCommand = 1;
constexpr wchar_t kClass[] = L"MirvakTray";

// The window keeps a raw pointer to this object, so it must stay at one address for as long as the
// window gets messages.
struct Tray {
    app::TraySpec spec;
    HWND hwnd = nullptr;
    HICON icon = nullptr;
    HMENU menu = nullptr;
    // Stays 0 until the message is registered, and also if registering fails.
    UINT taskbar_created = 0;

    // The shell knows an icon by its window and id together, so adding and deleting both build
    // their data here.
    NOTIFYICONDATAW data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = hwnd;
        data.uID = kIconId;
        data.uFlags = NIF_MESSAGE | NIF_ICON;
        data.uCallbackMessage = kIconMessage;
        data.hIcon = icon;
        return data;
    }

    // Runs at creation and again after a shell restart. The version belongs to the added icon, so
    // it is set after each successful add; version 4 puts the event in the low word of lParam,
    // where tray_proc reads it.
    bool add() const {
        NOTIFYICONDATAW icon_data = data();
        if (!Shell_NotifyIconW(NIM_ADD, &icon_data)) {
            return false;
        }
        icon_data.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &icon_data);
        return true;
    }

    void report(app::TrayIconEvent event) const {
        if (spec.on_icon_event) {
            spec.on_icon_event(event);
        }
    }

    void show_menu() const {
        POINT at{};
        GetCursorPos(&at);
        // Without the foreground the menu would not close when clicked elsewhere.
        SetForegroundWindow(hwnd);
        // TPM_RETURNCMD makes the call block and return the chosen command, and TPM_NONOTIFY keeps
        // it from also sending messages about it, so the choice is handled right here.
        const UINT chosen = UINT(TrackPopupMenu(
            menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | TPM_RIGHTALIGN,
            at.x, at.y, 0, hwnd, nullptr));
        // The usual companion of SetForegroundWindow around a tray menu: the empty message forces
        // a task switch, so that the menu closes properly.
        PostMessageW(hwnd, WM_NULL, 0, 0);
        // With three items the commands are 1 to 3, and command 2 picks spec.menu[1]. A dismissed
        // menu gives 0 and reports nothing.
        if (chosen >= kFirstCommand && chosen - kFirstCommand < spec.menu.size() &&
            spec.on_menu_event) {
            spec.on_menu_event({spec.menu[chosen - kFirstCommand].id});
        }
    }

    void on_icon(UINT event) const {
        using Kind = app::TrayIconEvent::Kind;
        using app::MouseButton;
        using app::MouseButtonState;
        switch (event) {
            case WM_LBUTTONDOWN:
                return report({Kind::Click, MouseButton::Left, MouseButtonState::Down});
            case WM_LBUTTONUP:
                report({Kind::Click, MouseButton::Left, MouseButtonState::Up});
                // After the handler has seen the whole click.
                if (spec.menu_on_left_click) {
                    show_menu();
                }
                return;
            case WM_LBUTTONDBLCLK:
                // Windows sends this in place of the second press, so a double click is reported
                // as Click down, Click up, DoubleClick down, Click up.
                return report({Kind::DoubleClick, MouseButton::Left, MouseButtonState::Down});
            case WM_RBUTTONDOWN:
                return report({Kind::Click, MouseButton::Right, MouseButtonState::Down});
            case WM_RBUTTONUP:
                return report({Kind::Click, MouseButton::Right, MouseButtonState::Up});
            case WM_RBUTTONDBLCLK:
                return report({Kind::DoubleClick, MouseButton::Right, MouseButtonState::Down});
            case WM_MBUTTONDOWN:
                return report({Kind::Click, MouseButton::Middle, MouseButtonState::Down});
            case WM_MBUTTONUP:
                return report({Kind::Click, MouseButton::Middle, MouseButtonState::Up});
            case WM_MOUSEMOVE:
                // A move has no button of its own; Left and Up only fill the fields.
                return report({Kind::Move, MouseButton::Left, MouseButtonState::Up});
            case WM_CONTEXTMENU:
                // The right button's release (and the keyboard's menu key) in version 4.
                return show_menu();
            default:
                return;
        }
    }
};

LRESULT CALLBACK tray_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null until create_tray_icon stores the pointer, so messages sent during the window's
    // creation take the default path.
    auto* tray = reinterpret_cast<Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (tray != nullptr) {
        if (message == kIconMessage) {
            tray->on_icon(LOWORD(lparam));
            return 0;
        }
        // The test against 0 matters if registering failed: the WM_NULL that show_menu posts is
        // message 0 and would otherwise add the icon again.
        if (message == tray->taskbar_created && message != 0) {
            tray->add();  // the shell restarted: the icon must be added again
            return 0;
        }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

// Expects four bytes for each pixel, in the order red, green, blue, alpha. The caller owns the
// returned icon; null means that it could not be made.
HICON icon_from_rgba(const WindowIcon& pixels) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = LONG(kWindowIconSide);
    header.bV5Height = -LONG(kWindowIconSide);  // rows top first
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    // Read as a little-endian 32-bit value, these masks put blue in the lowest byte, so a pixel
    // lies in memory as blue, green, red, alpha.
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                      DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (colour == nullptr) {
        return nullptr;
    }
    auto* out = static_cast<std::uint8_t*>(bits);
    // Red and blue change places: the bytes 10, 20, 30, 255 are stored as 30, 20, 10, 255.
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        out[i] = pixels[i + 2];
        out[i + 1] = pixels[i + 1];
        out[i + 2] = pixels[i];
        out[i + 3] = pixels[i + 3];
    }
    // CreateIconIndirect requires a mask bitmap even when the colour bitmap carries alpha.
    HBITMAP mask = CreateBitmap(int(kWindowIconSide), int(kWindowIconSide), 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    // The icon has its own copies of both bitmaps, so these are deleted whether or not it was
    // made.
    DeleteObject(colour);
    DeleteObject(mask);
    return icon;
}

namespace {

Tray* g_tray = nullptr;

}  // namespace

// Builds window, menu, image and icon in that order; a failure destroys what the earlier steps
// made and leaves g_tray null.
Result<void, std::string> create_tray_icon(app::TraySpec spec, const TrayIdentity& identity) {
    Tray*& existing = g_tray;
    if (existing != nullptr) {
        return fail(std::string("a tray icon exists already"));
    }
    auto tray = std::make_unique<Tray>();
    tray->spec = std::move(spec);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = tray_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kClass;
    RegisterClassExW(&window_class);
    // Never shown, yet an ordinary top-level window: the TaskbarCreated broadcast does not reach
    // message-only windows.
    tray->hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, kClass,
                                 platform::windows::to_wide(identity.title).c_str(), WS_POPUP, 0, 0,
                                 0, 0, nullptr, nullptr, instance, nullptr);
    if (tray->hwnd == nullptr) {
        return fail(last_error("tray window"));
    }
    // The address stays valid after the release() below, which gives up ownership without moving
    // the object.
    SetWindowLongPtrW(tray->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
    tray->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");

    tray->menu = CreatePopupMenu();
    if (tray->menu == nullptr) {
        DestroyWindow(tray->hwnd);
        return fail(last_error("tray menu"));
    }
    // Item i gets command i + 1, which show_menu turns back into an index. A greyed item cannot be
    // chosen.
    for (std::size_t i = 0; i < tray->spec.menu.size(); ++i) {
        const auto& item = tray->spec.menu[i];
        AppendMenuW(tray->menu, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED),
                    kFirstCommand + i, platform::windows::to_wide(item.text).c_str());
    }
    tray->icon = icon_from_rgba(tray->spec.icon);
    if (tray->icon == nullptr) {
        DestroyMenu(tray->menu);
        DestroyWindow(tray->hwnd);
        return fail(std::string("cannot make the icon image"));
    }
    if (!tray->add()) {
        // The error text is made before the clean-up, whose calls could overwrite the thread's
        // last error.
        const std::string error = last_error("add the notification icon");
        DestroyIcon(tray->icon);
        DestroyMenu(tray->menu);
        DestroyWindow(tray->hwnd);
        return fail(error);
    }
    // Lives until the loop ends; the process ends right after.
    existing = tray.release();
    return {};
}

// Takes the icon out of the notification area and does nothing if none was made; the window, the
// menu and the Tray object stay.
void remove_tray_icon() {
    if (g_tray != nullptr) {
        NOTIFYICONDATAW icon_data = g_tray->data();
        Shell_NotifyIconW(NIM_DELETE, &icon_data);
    }
}

}  // namespace mirvak::shell::win32
