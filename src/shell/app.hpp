#pragma once
// The desktop shell's portable core: the page windows as the pages see them
// (each a native window of the back end holding a web view on the program's
// loopback origin), the IPC router with the capability check, events, managed
// state, the pages' stores, dialogs and link opening. Everything that touches
// a window runs on the back end's main thread; other threads hand work to it.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "app/tray.hpp"
#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "handlers/invocation.hpp"
#include "shell/backend.hpp"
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

class App final : public AppHandle,
                  public app::TrayHost,
                  public std::enable_shared_from_this<App>,
                  private WindowHost {
public:
    // Opens this system's back end, starts the page server (binding the
    // pages' port) and the web profile; fails with a text when any of them
    // cannot start.
    static Result<std::shared_ptr<App>, std::string> build(const AppContext& context,
                                                           ShellOptions options);
    // The same over the given back end.
    static Result<std::shared_ptr<App>, std::string> build(const AppContext& context,
                                                           ShellOptions options,
                                                           std::unique_ptr<Backend> backend);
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
    Result<std::filesystem::path, std::string> resolve_resource(std::string_view relative) override;

    // The tray; main thread only.
    const WindowIcon* default_window_icon() const override;
    Result<void, std::string> build_tray(app::TraySpec spec) override;

    // Main thread only.
    // Creates a window; nothing (and false) when the label exists already.
    Result<bool, std::string> create_window(const WindowConfig& config);
    NativeWindow* window(std::string_view label);
    // Sends the event to the listeners of every window, or of one label.
    void emit(std::string_view event, const nlohmann::json& payload,
              const std::optional<std::string>& to_label = std::nullopt);
    // Asks the window to close: its close-request listeners decide, or it goes.
    void request_close(const std::string& label);
    // Opens an outside link in the system's handler; refuses what is not one.
    Result<void, std::string> open_link(std::string_view address);

    const AppContext& context() const { return context_; }
    const std::string& origin() const { return origin_; }
    EventRegistry& events() { return events_; }
    StoreRegistry& stores() { return *stores_; }
    Backend& backend() { return *backend_; }

private:
    App(const AppContext& context, ShellOptions options, std::unique_ptr<Backend> backend);

    // WindowHost (window.cpp, ipc.cpp).
    void page_message(const std::string& label, PostedMessage message) override;
    bool navigation_allowed(const std::string& label, std::string_view address) override;
    void new_window_requested(const std::string& label, std::string_view address) override;
    void document_changed(const std::string& label) override;
    void close_requested(const std::string& label) override;
    void destroyed(const std::string& label) override;

    // IPC (ipc.cpp).
    void route(const std::string& caller, bool own_origin, const std::string& command,
               nlohmann::json args, std::shared_ptr<Reply> reply);

    // Module commands (modules.cpp: their table).
    void handle_module(const std::string& caller, const std::string& command,
                       const nlohmann::json& args, const std::shared_ptr<Reply>& reply);

    // Declared first: it outlives every window, the loop's queue and the page server.
    std::unique_ptr<Backend> backend_;
    const AppContext& context_;
    ShellOptions options_;
    std::unique_ptr<PageServer> pages_;
    std::string origin_;
    std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows_;
    // Windows whose native side is gone, freed on the next turn of the loop.
    std::vector<std::unique_ptr<NativeWindow>> gone_;
    EventRegistry events_;
    std::unique_ptr<StoreRegistry> stores_;
    int exit_code_ = 0;
    bool tray_built_ = false;
};

// The script every page gets at document start: the IPC entry of the window
// with this label over the back end's transport, window dragging and outside links.
std::string bridge_script(std::string_view label, std::string_view transport);

}  // namespace mirvak::shell
