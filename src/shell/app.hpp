#pragma once
// The desktop shell: one GTK main loop on the main thread, the page windows
// (each a GTK window holding a web view on the program's loopback origin),
// the IPC router with the capability check, events, managed state, the
// pages' stores, dialogs and link opening. Everything that touches GTK or a
// web view runs on the main thread; other threads hand work to it.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/context.hpp"
#include "app/tray.hpp"
#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "handlers/invocation.hpp"
#include "shell/events.hpp"
#include "shell/links.hpp"
#include "shell/page_server.hpp"
#include "shell/store.hpp"

namespace mirvak::shell {

class App;
class Reply;

struct ShellOptions {
    // Let WebDriver drive the web views (test builds only).
    bool automation = false;
    // Per-user data folder of the application identifier: web profile, stores.
    std::filesystem::path data_dir;
    // Runs on the main thread once the configured windows exist; a failure ends the program.
    std::function<Result<void, AppError>(App&)> setup;
    // The program's own commands; false when no command has the name.
    std::function<bool(Invocation&)> invoke;
};

// One page window.
struct Window {
    std::string label;
    GtkWindow* gtk = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    App* app = nullptr;
};

class App final : public AppHandle, public app::TrayHost, public std::enable_shared_from_this<App> {
public:
    // Starts GTK, the web profile and the page server (binding the pages'
    // port); fails with a text when any of them cannot start.
    static Result<std::shared_ptr<App>, std::string> build(const AppContext& context,
                                                           ShellOptions options);
    ~App() override;

    // Opens the configured windows, runs the setup step, then the event loop
    // until the program ends; returns the exit code.
    int run();

    Result<void, std::string> emit_all(std::string_view event,
                                       const nlohmann::json& payload) override;
    void exit(int code) override;
    void request_window(std::string_view label, std::vector<WindowRequest> requests) override;
    void show_error_box(std::string title, std::string message,
                        std::function<void()> on_closed) override;

    // The tray (tray.cpp); main thread only.
    const WindowIcon* default_window_icon() const override;
    Result<void, std::string> build_tray(app::TraySpec spec) override;

    // Main thread only.
    // Creates a window; nothing (and false) when the label exists already.
    Result<bool, std::string> create_window(const WindowConfig& config);
    Window* window(std::string_view label);
    // Sends the event to the listeners of every window, or of one label.
    void emit(std::string_view event, const nlohmann::json& payload,
              const std::optional<std::string>& to_label = std::nullopt);

    // Asks the window to close: its close-request listeners decide, or it goes.
    void request_close(Window& window);
    void on_window_destroyed(const std::string& label);

    const AppContext& context() const { return context_; }
    const std::string& origin() const { return origin_; }
    EventRegistry& events() { return events_; }

private:
    App(const AppContext& context, ShellOptions options);
    friend class Reply;

    // IPC (ipc.cpp).
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer window);
    void route(Window& caller, const std::string& command, nlohmann::json args,
               std::shared_ptr<Reply> reply);
    bool on_own_origin(WebKitWebView* view) const;

    // Module commands (modules.cpp).
    void handle_module(Window& caller, const std::string& command, const nlohmann::json& args,
                       const std::shared_ptr<Reply>& reply);
    void window_command(std::string_view name, const nlohmann::json& args,
                        const std::shared_ptr<Reply>& reply);
    void store_command(std::string_view name, const nlohmann::json& args,
                       const std::shared_ptr<Reply>& reply);
    void dialog_open(Window& caller, const nlohmann::json& args, std::shared_ptr<Reply> reply);
    void dialog_message(Window& caller, const nlohmann::json& args, std::shared_ptr<Reply> reply);

    // Windows (window.cpp).
    WebKitWebView* new_web_view(const std::string& label);

    const AppContext& context_;
    ShellOptions options_;
    std::unique_ptr<PageServer> pages_;
    std::string origin_;
    WebKitWebContext* web_context_ = nullptr;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    EventRegistry events_;
    std::unique_ptr<StoreRegistry> stores_;
    int exit_code_ = 0;
    std::shared_ptr<struct TrayState> tray_;  // shared: complete in tray.cpp only
    bool automation_view_taken_ = false;
};

// Queues the function to run on the main loop, in the order of posting. Any
// thread; never runs it before returning, not even on the main thread.
void on_main_thread(std::function<void()> fn);

// The script every page gets at document start: the IPC entry of the window
// with this label, window dragging and outside links.
std::string bridge_script(std::string_view label);

// Opens a link that openable_link() allows in the system's default handler;
// fails with a text.
Result<void, std::string> open_link(std::string_view address);

}  // namespace mirvak::shell
