// windows.h must come first.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include "core/error.hpp"
#include "platform/windows/wide.hpp"
#include "shell/win32/main_loop.hpp"
#include "shell/win32/webview2/web_view.hpp"
#include "shell/win32/win32_backend.hpp"

namespace mirvak::shell {

Result<std::unique_ptr<Backend>, std::string> open_backend() {
    // The manifest asks for this already; programs without it (tests) get it here.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // The web view and the shell's COM objects need a single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
        return fail(win32::last_error("initialise COM"));
    }
    win32::MainLoop::instance();  // its window belongs to this, the main, thread
    auto runtime = webview2::open_runtime();
    if (!runtime.ok()) {
        return fail(std::move(runtime).error());
    }
    return std::unique_ptr<Backend>(new win32::Win32Backend(std::move(runtime).value()));
}

namespace win32 {

std::string last_error(std::string_view what) {
    const DWORD code = GetLastError();
    return std::string(what) + ": " + IoError::from_os(int(code)).display();
}

Result<void, std::string> Win32Backend::start(const WebProfile& profile, WindowHost& host) {
    profile_ = profile;
    host_ = &host;
    return {};
}

std::string Win32Backend::bridge_transport() const {
    return webview2::WebView::transport();
}

void Win32Backend::run(std::function<void()> first_turn) {
    MainLoop::instance().run(std::move(first_turn));
    remove_tray_icon();
}

void Win32Backend::quit() {
    MainLoop::instance().quit();
}

void Win32Backend::on_main_thread(std::function<void()> fn) {
    MainLoop::instance().post(std::move(fn));
}

Result<std::unique_ptr<NativeWindow>, std::string> Win32Backend::create_window(
    const WindowSpec& spec) {
    std::string error;
    auto window = create_page_window(spec, *host_, &runtime_, profile_, error);
    if (!window) {
        return fail(std::move(error));
    }
    return window;
}

Result<void, std::string> Win32Backend::create_tray(app::TraySpec spec,
                                                    const TrayIdentity& identity) {
    return create_tray_icon(std::move(spec), identity);
}

Result<void, std::string> Win32Backend::open_link(std::string_view address) {
    const std::wstring target = platform::windows::to_wide(address);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // Values up to 32 are errors; the rest only says it worked.
    if (result <= 32) {
        return fail("open " + std::string(address) + ": " +
                    IoError::from_os(int(GetLastError())).display());
    }
    return {};
}

}  // namespace win32

}  // namespace mirvak::shell
