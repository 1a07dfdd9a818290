// Page windows: top-level windows whose whole client area belongs to the web view.
// Frameless windows are plain popups (no caption, no border, no system shadow);
// sizes and positions are physical pixels, the creation options logical ones.

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <dwmapi.h>
// clang-format on

#include "platform/windows/wide.hpp"
#include "shell/win32/main_loop.hpp"
#include "shell/win32/webview2/web_view.hpp"
#include "shell/win32/win32_backend.hpp"

namespace mirvak::shell::win32 {

namespace {

constexpr wchar_t kClass[] = L"MirvakPageWindow";
constexpr int kAppIcon = 32512;

// The system window points back to this object through its user data, so the object must stay at
// one address while the window lives. Either side may end first: the destructor destroys the
// window, or the window is destroyed on its own and leaves hwnd_ null.
class PageWindow final : public NativeWindow {
public:
    PageWindow(WindowHost& host, const WindowConfig& config)
        : host_(host),
          label_(config.label),
          frameless_(!config.decorations),
          transparent_(config.transparent) {}

    ~PageWindow() override {
        // The web view goes first: it must never outlive the window it draws in.
        web_view_.reset();
        if (hwnd_ != nullptr) {
            // DestroyWindow sends WM_DESTROY before it returns, and the flag must be set by then,
            // or the host would be told about a window that is being deleted on purpose.
            reported_ = true;
            DestroyWindow(hwnd_);
        }
        // The icons go after the window, which uses them until then; WM_SETICON does not hand over
        // their ownership.
        for (HICON icon : {big_icon_, small_icon_}) {
            if (icon != nullptr) {
                DestroyIcon(icon);
            }
        }
    }

    bool create(const WindowSpec& spec, std::string& error);
    void host_web_view(const webview2::Runtime& runtime, const WindowSpec& spec,
                       const WebProfile& profile);
    HWND hwnd() const { return hwnd_; }

    // A minimised window stays minimised and does not become active. The web view has a visibility
    // of its own, so it has to be told separately, here and in hide().
    void show() override {
        ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_SHOWMINNOACTIVE : SW_SHOW);
        if (web_view_) {
            web_view_->set_visible(true);
        }
    }
    void hide() override {
        ShowWindow(hwnd_, SW_HIDE);
        if (web_view_) {
            web_view_->set_visible(false);
        }
    }
    // Unlike show(), this brings a minimised window back. The keyboard focus is then moved on into
    // the web view, since the page and not the bare window takes the keys.
    void focus() override {
        ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
        BringWindowToTop(hwnd_);
        SetForegroundWindow(hwnd_);
        SetFocus(hwnd_);
        if (web_view_) {
            web_view_->set_visible(true);
            web_view_->focus();
        }
    }
    void minimize() override { ShowWindow(hwnd_, SW_MINIMIZE); }
    void unminimize() override {
        // Without this check, restoring would shrink a maximised window to its normal size.
        if (IsIconic(hwnd_)) {
            ShowWindow(hwnd_, SW_RESTORE);
        }
    }
    void set_enabled(bool enabled) override { EnableWindow(hwnd_, enabled); }
    bool is_enabled() const override { return IsWindowEnabled(hwnd_) != FALSE; }
    bool is_visible() const override { return IsWindowVisible(hwnd_) != FALSE; }
    std::string title() const override {
        // One place more than the text for the terminating zero: a title of 4 characters gets a
        // buffer of 5, and the resize below cuts it to the 4 that were really copied.
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd_, text.data(), int(text.size()))));
        return platform::windows::to_utf8_lossy(text);
    }
    // 96 dots per inch is a scale of 1, so 144 gives 1.5.
    double scale_factor() const override { return GetDpiForWindow(hwnd_) / 96.0; }
    PixelPoint inner_position() const override {
        // The client area starts at 0,0 in its own coordinates; mapping that point to the screen
        // gives its position without any frame.
        POINT origin{0, 0};
        ClientToScreen(hwnd_, &origin);
        return {origin.x, origin.y};
    }
    PixelSize inner_size() const override {
        RECT client{};
        GetClientRect(hwnd_, &client);
        return {client.right - client.left, client.bottom - client.top};
    }
    PixelPoint outer_position() const override {
        RECT frame{};
        GetWindowRect(hwnd_, &frame);
        return {frame.left, frame.top};
    }
    PixelSize outer_size() const override {
        RECT frame{};
        GetWindowRect(hwnd_, &frame);
        return {frame.right - frame.left, frame.bottom - frame.top};
    }
    void start_dragging() override {
        // The system's move loop, as if the press had been on a caption. Posted, so
        // that the loop does not run inside the web view's message handler.
        POINT cursor{};
        GetCursorPos(&cursor);
        // The pressed button may have left the mouse captured by another window, and the move loop
        // needs the mouse for itself.
        ReleaseCapture();
        PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
    }
    // Here reported_ is left alone, so WM_DESTROY tells the host before this call returns.
    void destroy() override { DestroyWindow(hwnd_); }
    void fire(std::uint64_t handler, const std::string& message) override {
        if (web_view_) {
            web_view_->fire(handler, message);
        }
    }

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

private:
    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    // Held by reference and called from the window procedure, so the host must outlive the window.
    WindowHost& host_;
    const std::string label_;
    const bool frameless_;
    const bool transparent_;
    HWND hwnd_ = nullptr;
    HICON big_icon_ = nullptr;
    HICON small_icon_ = nullptr;
    // True once the host has been told of the window's end or must not be told any more; it keeps
    // the report to one at most.
    bool reported_ = false;
    std::unique_ptr<webview2::WebView> web_view_;
};

void register_class() {
    // The static makes this run on the first window only. The result is not needed: if
    // registration failed, CreateWindowExW fails as well and create() reports that.
    static const bool registered = [] {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = &PageWindow::window_proc;
        window_class.hInstance = instance;
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // The program's icon group, at the sizes the taskbar and Alt+Tab ask for.
        window_class.hIcon = static_cast<HICON>(
            LoadImageW(instance, MAKEINTRESOURCEW(kAppIcon), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
        window_class.hIconSm = static_cast<HICON>(
            LoadImageW(instance, MAKEINTRESOURCEW(kAppIcon), IMAGE_ICON,
                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
        window_class.lpszClassName = kClass;
        return RegisterClassExW(&window_class) != 0;
    }();
    (void)registered;
}

// On failure it fills in the error and returns false, and the object can simply be deleted. The
// web view is not made here but in host_web_view, which needs the finished window.
bool PageWindow::create(const WindowSpec& spec, std::string& error) {
    register_class();
    const WindowConfig& config = spec.config;
    HWND owner = spec.owner != nullptr ? window_handle(*spec.owner) : nullptr;

    // Clipping the children keeps the background fill in WM_ERASEBKGND from painting over the web
    // view.
    DWORD style = WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
    if (config.decorations) {
        style |= WS_CAPTION | (config.resizable ? WS_THICKFRAME | WS_MAXIMIZEBOX : 0);
    } else {
        // WS_THICKFRAME only for the system's resize handling; WM_NCCALCSIZE takes its border away.
        style |= WS_POPUP | (config.resizable ? WS_THICKFRAME | WS_MAXIMIZEBOX : 0);
    }
    DWORD ex_style = 0;
    // An owned window gets no taskbar button by itself, so only a window without an owner asks for
    // one explicitly.
    if (config.skip_taskbar) {
        ex_style |= WS_EX_TOOLWINDOW;
    } else if (owner == nullptr) {
        ex_style |= WS_EX_APPWINDOW;
    }

    // The window does not exist yet and has no scale of its own, so the owner's or the system's
    // stands in. If it opens on a monitor of another scale, WM_DPICHANGED corrects the size.
    const double scale = owner != nullptr ? GetDpiForWindow(owner) / 96.0 : system_scale();
    RECT frame{0, 0, to_physical(config.width, scale), to_physical(config.height, scale)};
    if (config.decorations) {
        // The configured size is that of the client area. A width of 800 at scale 1.5 is 1200
        // pixels, and this call moves the edges outwards by the frame, so left and top turn
        // negative and the outer size is taken as a difference. Frameless windows skip it because
        // their client area is the whole window.
        AdjustWindowRectExForDpi(&frame, style, FALSE, ex_style, UINT(scale * 96.0 + 0.5));
    }
    // A position counts only when both coordinates are given; x without y leaves the placing to
    // the system.
    const int x = config.x && config.y ? to_physical(*config.x, scale) : CW_USEDEFAULT;
    const int y = config.x && config.y ? to_physical(*config.y, scale) : CW_USEDEFAULT;

    // The object travels as the creation parameter. The system sends messages before this call
    // returns, and window_proc picks the object up from WM_NCCREATE, so hwnd_ is already set while
    // they are handled.
    hwnd_ = CreateWindowExW(ex_style, kClass, platform::windows::to_wide(config.title).c_str(),
                            style, x, y, frame.right - frame.left, frame.bottom - frame.top, owner,
                            nullptr, GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr) {
        // Reads the thread's last error, so no other system call may come between the failed
        // creation and this line.
        error = last_error("create window " + config.label);
        return false;
    }
    // The page's own icon for the title bar and the switcher; the class keeps the
    // program's icon group for the sizes this picture lacks.
    if (spec.icon != nullptr) {
        // The same picture is made into two icons, because the destructor destroys each handle
        // separately.
        big_icon_ = icon_from_rgba(*spec.icon);
        small_icon_ = icon_from_rgba(*spec.icon);
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_));
        SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
    }
    if (frameless_) {
        // No system frame, and so no system shadow either.
        const DWMNCRENDERINGPOLICY policy = DWMNCRP_DISABLED;
        DwmSetWindowAttribute(hwnd_, DWMWA_NCRENDERING_POLICY, &policy, sizeof policy);
    }
    // Three things work together here: this extended frame, the black fill in WM_ERASEBKGND and
    // the web view's clear background. If one is missing, the window does not show through.
    if (transparent_) {
        // The whole client area becomes see-through where nothing is painted.
        const MARGINS whole{-1, -1, -1, -1};
        DwmExtendFrameIntoClientArea(hwnd_, &whole);
    }
    if (config.visible) {
        ShowWindow(hwnd_, config.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
        if (config.focus) {
            SetForegroundWindow(hwnd_);
        }
    }
    return true;
}

// Must come after create() succeeded. Sizes that arrived earlier need no replay, as the web view
// reads the client area when its controller is ready.
void PageWindow::host_web_view(const webview2::Runtime& runtime, const WindowSpec& spec,
                               const WebProfile& profile) {
    webview2::WebViewSpec view;
    view.profile = profile.folder;
    view.address = spec.address;
    view.bridge_script = spec.bridge_script;
    view.transparent = transparent_;
    view.dev_tools = profile.automation;
    // The closing callback gets the handle by value, so it does not depend on this object.
    HWND hwnd = hwnd_;
    web_view_ = webview2::WebView::create(
        runtime, hwnd_, std::move(view),
        webview2::window_events(
            host_, label_,
            [](std::function<void()> fn) { MainLoop::instance().post(std::move(fn)); },
            // The page closed itself: the window goes with it (and reports it).
            [hwnd] { DestroyWindow(hwnd); }));
}

// Finds the object behind a window. Some messages arrive before WM_NCCREATE, and after
// WM_NCDESTROY the pointer is cleared; in both cases the system's default handling answers.
LRESULT CALLBACK PageWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<PageWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        self = static_cast<PageWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->hwnd_ = hwnd;
    }
    if (self == nullptr) {
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return self->handle(hwnd, message, wparam, lparam);
}

// Cases that end in break also get the system's default handling; those that return replace it.
LRESULT PageWindow::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_NCCALCSIZE:
            // With a nonzero wparam the first rectangle holds the proposed window; returning
            // without changing it makes all of it client area, so the resizing border takes no
            // space.
            if (frameless_ && wparam != FALSE) {
                return 0;  // the client area is the whole window
            }
            break;
        case WM_ERASEBKGND: {
            RECT client{};
            GetClientRect(hwnd_, &client);
            // Black is what the extended frame shows as see-through.
            FillRect(reinterpret_cast<HDC>(wparam), &client,
                     static_cast<HBRUSH>(GetStockObject(transparent_ ? BLACK_BRUSH : WHITE_BRUSH)));
            // Tells the system that the background is done, so it does not erase it again.
            return 1;
        }
        case WM_DPICHANGED: {
            // Keeps the logical size on a monitor of another scale.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            // The new size leads to WM_SIZE, which in turn fits the web view, so nothing more is
            // needed here.
            SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            if (web_view_) {
                web_view_->resize();
            }
            break;
        case WM_MOVE:
            if (web_view_) {
                web_view_->moved();
            }
            break;
        case WM_SETFOCUS:
            // Focus that reaches the window itself, as after Alt+Tab, is handed on to the page.
            if (web_view_) {
                web_view_->focus();
            }
            break;
        case WM_CLOSE:
            // The default handling would destroy the window at once; returning instead leaves that
            // decision to the host.
            host_.close_requested(label_);
            return 0;
        case WM_DESTROY:
            // The web view closes while its parent window still exists. This also covers a window
            // destroyed from outside the destructor, such as by a page that closed itself.
            web_view_.reset();
            if (!reported_) {
                reported_ = true;
                host_.destroyed(label_);
            }
            return 0;
        case WM_NCDESTROY:
            // This is the window's last message. Clearing both links keeps later calls from
            // reaching a dead handle, and the default handling below uses the parameter because
            // hwnd_ is already null.
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

int to_physical(double logical, double scale) {
    // The cast cuts towards zero, so half is added away from zero first: 101 at scale 1.5 is 151.5
    // and gives 152, and -101 gives -152. Windows on monitors left of or above the primary one
    // have such negative positions.
    return static_cast<int>(logical * scale + (logical >= 0 ? 0.5 : -0.5));
}

double system_scale() {
    return GetDpiForSystem() / 96.0;
}

// Returns null with the error filled in when the window cannot be created. A web view that fails
// later does not change the result, as its creation is still under way when this returns.
std::unique_ptr<NativeWindow> create_page_window(const WindowSpec& spec, WindowHost& host,
                                                 const webview2::Runtime* runtime,
                                                 const WebProfile& profile, std::string& error) {
    auto window = std::make_unique<PageWindow>(host, spec.config);
    if (!window->create(spec, error)) {
        return nullptr;
    }
    if (runtime != nullptr) {
        window->host_web_view(*runtime, spec, profile);
    }
    return window;
}

HWND window_handle(NativeWindow& window) {
    // The cast is not checked, so the argument must be a window made by create_page_window. The
    // handle is null once the window has been destroyed.
    return static_cast<PageWindow&>(window).hwnd();
}

}  // namespace mirvak::shell::win32
