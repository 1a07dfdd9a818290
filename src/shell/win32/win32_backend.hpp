#pragma once
// The Win32 back end of the shell: page windows, the main loop, the tray, dialogs
// and link opening on the system's own calls.

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/backend.hpp"
#include "shell/win32/webview2/runtime.hpp"

namespace mirvak::shell::win32 {

// An icon of the 32 x 32 RGBA picture; the caller destroys it. Null on failure.
HICON icon_from_rgba(const WindowIcon& pixels);

// "<what>: <system text> (os error <n>)" for the calling thread's last error.
std::string last_error(std::string_view what);

// Logical pixels to physical ones at the given scale, rounded.
int to_physical(double logical, double scale);

// The system's scale before any window exists (the primary monitor's).
double system_scale();

// A page window: a frameless or framed top-level window whose client area is
// the web view's. Reports to the host on the main thread. Without a runtime the
// window holds no web view.
std::unique_ptr<NativeWindow> create_page_window(const WindowSpec& spec, WindowHost& host,
                                                 const webview2::Runtime* runtime,
                                                 const WebProfile& profile, std::string& error);

// The tray icon; one per process, it lives until the process ends.
Result<void, std::string> create_tray_icon(app::TraySpec spec, const TrayIdentity& identity);

// Takes the tray icon away (the loop has ended); nothing when there is none.
void remove_tray_icon();

// The native window of a page window made by create_page_window.
HWND window_handle(NativeWindow& window);

class Win32Backend final : public Backend {
public:
    explicit Win32Backend(webview2::Runtime runtime) : runtime_(std::move(runtime)) {}

    Result<void, std::string> start(const WebProfile& profile, WindowHost& host) override;
    std::string bridge_transport() const override;
    void run(std::function<void()> first_turn) override;
    void quit() override;
    void on_main_thread(std::function<void()> fn) override;
    Result<std::unique_ptr<NativeWindow>, std::string> create_window(
        const WindowSpec& spec) override;
    Result<void, std::string> create_tray(app::TraySpec spec,
                                          const TrayIdentity& identity) override;
    void open_file_dialog(
        NativeWindow* owner, FileDialogSpec spec,
        std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void message_dialog(NativeWindow* owner, MessageKind kind, std::optional<std::string> title,
                        std::string message, std::function<void()> done) override;
    void error_box(std::string title, std::string message, std::function<void()> closed) override;
    void failure_box(std::string_view title, std::string_view message) override;
    Result<void, std::string> open_link(std::string_view address) override;

private:
    webview2::Runtime runtime_;
    WebProfile profile_;
    WindowHost* host_ = nullptr;
};

}  // namespace mirvak::shell::win32
