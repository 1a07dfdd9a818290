#pragma once
// The GTK 3 + WebKitGTK back end: one GTK main loop, page windows each holding
// one web view on the shared web profile, the status icon and GTK's dialogs.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

#include "shell/backend.hpp"

namespace mirvak::shell::gtk {

class GtkBackend;

// A page window: a GtkWindow around one WebKitWebView.
class PageWindow final : public NativeWindow {
public:
    PageWindow(GtkBackend& backend, std::string label);
    ~PageWindow() override;

    void show() override;
    void hide() override;
    void focus() override;
    void minimize() override;
    void unminimize() override;
    void set_enabled(bool enabled) override;
    bool is_enabled() const override;
    bool is_visible() const override;
    std::string title() const override;
    double scale_factor() const override;
    PixelPoint inner_position() const override;
    PixelSize inner_size() const override;
    PixelPoint outer_position() const override;
    PixelSize outer_size() const override;
    void start_dragging() override;
    void destroy() override;
    void fire(std::uint64_t handler, const std::string& message) override;

    GtkWindow* gtk() const { return gtk_; }
    WebKitWebView* view() const { return view_; }
    const std::string& label() const { return label_; }

    // From the window's and view's signals to the core.
    void report_message(PostedMessage message);
    bool navigation_allowed(std::string_view address);
    void report_new_window(std::string_view address);
    void report_document_changed();
    void report_close_requested();
    void report_destroyed();

private:
    friend class GtkBackend;
    void build(const WindowSpec& spec);
    // The native window is gone: no signal of it reaches us any more.
    void forget_native();

    GtkBackend& backend_;
    const std::string label_;
    GtkWindow* gtk_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
};

class GtkBackend final : public Backend {
public:
    ~GtkBackend() override;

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

    WindowHost& host() { return *host_; }
    bool automation() const { return automation_; }
    WebKitWebContext* web_context() const { return web_context_; }
    // The open page window with the label, or null.
    PageWindow* find(std::string_view label) const;

private:
    friend class PageWindow;
    WindowHost* host_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    bool automation_ = false;
    std::string name_;
    SemanticVersion version_;
    // Open page windows by label, for the automation session.
    std::map<std::string, PageWindow*, std::less<>> windows_;
    std::shared_ptr<struct TrayState> tray_;  // complete in tray.cpp only
};

// Runs the function on the main loop at the given priority, never before returning.
void post(int priority, std::function<void()> fn);

}  // namespace mirvak::shell::gtk
