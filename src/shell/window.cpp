// Page windows: a GTK window around one web view on the program's origin.

#include <fmt/format.h>

#include "core/log.hpp"
#include "shell/app.hpp"

namespace mirvak::shell {

namespace {

constexpr std::string_view kTarget = "mirvak_vpn_lib::shell::window";
constexpr std::string_view kCloseRequested = "mirvak://close-requested";
constexpr std::string_view kDestroyed = "mirvak://destroyed";

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Pages stay on our origin; anything else is refused, so no outside page
// ever gets the IPC entry.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view address = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        if (openable_link(address)) {
            if (auto opened = open_link(address); !opened.ok()) {
                log::warn(kTarget, "window: open {}: {}", address, opened.error());
            }
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const std::string own = window->app->origin() + "/";
    if (!starts_with(address, own) && address != "about:blank") {
        log::warn(kTarget, "window {}: navigation to {} refused", window->label, address);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// window.open() from a page: outside links go to the system, nothing opens here.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && openable_link(uri)) {
        if (auto opened = open_link(uri); !opened.ok()) {
            log::warn(kTarget, "window: open {}: {}", uri, opened.error());
        }
    }
    return nullptr;
}

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
    GBytes* bytes = g_bytes_new_static(icon.data(), icon.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSide, kWindowIconSide, kWindowIconSide * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace

WebKitWebView* App::new_web_view(const std::string& label) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = bridge_script(label);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "mirvak",
                                                                           nullptr);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options_.automation);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                        //
                                              "web-context", web_context_,                 //
                                              "user-content-manager", content,             //
                                              "settings", settings,                        //
                                              "is-controlled-by-automation",               //
                                              static_cast<gboolean>(options_.automation),  //
                                              nullptr));
    g_object_unref(settings);
    g_object_unref(content);  // the view holds it
    return view;
}

Result<bool, std::string> App::create_window(const WindowConfig& config) {
    if (config.label.empty()) {
        return fail(std::string("a window needs a label"));
    }
    if (window(config.label) != nullptr) {
        return false;
    }
    if (config.url.empty() || config.url.front() != '/') {
        return fail(fmt::format("window url {} is not a path of the pages", config.url));
    }
    auto window = std::make_unique<Window>();
    window->label = config.label;
    window->app = this;
    window->gtk = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    window->view = new_web_view(config.label);
    window->content = webkit_web_view_get_user_content_manager(window->view);
    GtkWidget* widget = GTK_WIDGET(window->gtk);

    gtk_window_set_title(window->gtk, config.title.c_str());
    gtk_window_set_decorated(window->gtk, config.decorations);
    gtk_window_set_resizable(window->gtk, config.resizable);
    gtk_window_set_default_size(window->gtk, int(config.width), int(config.height));
    if (!config.resizable) {
        // A fixed window takes its content's size.
        gtk_widget_set_size_request(GTK_WIDGET(window->view), int(config.width),
                                    int(config.height));
    }
    if (config.x && config.y) {
        gtk_window_move(window->gtk, int(*config.x), int(*config.y));
    }
    gtk_window_set_skip_taskbar_hint(window->gtk, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window->gtk, config.skip_taskbar);
    gtk_window_set_focus_on_map(window->gtk, config.focus);
    if (config.parent) {
        if (Window* owner = this->window(*config.parent)) {
            gtk_window_set_transient_for(window->gtk, owner->gtk);
            gtk_window_set_destroy_with_parent(window->gtk, TRUE);
        }
    }
    GdkPixbuf* icon = icon_pixbuf(*context_.window_icon);
    gtk_window_set_icon(window->gtk, icon);
    g_object_unref(icon);
    if (config.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
            gtk_widget_set_visual(widget, visual);
        }
        gtk_widget_set_app_paintable(widget, TRUE);
        const GdkRGBA clear = {0, 0, 0, 0};
        webkit_web_view_set_background_color(window->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window->gtk), GTK_WIDGET(window->view));

    Window* raw = window.get();
    g_signal_connect(window->content, "script-message-with-reply-received::mirvak",
                     G_CALLBACK(&App::on_script_message), raw);
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(window->view, "create", G_CALLBACK(on_create), raw);
    g_signal_connect(window->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         // A new document: the old page's handlers are gone.
                         if (event == WEBKIT_LOAD_COMMITTED) {
                             auto* w = static_cast<Window*>(data);
                             w->app->events().drop_window(w->label);
                         }
                     }),
                     raw);
    // The page or WebDriver closing the view itself: the window goes with it.
    g_signal_connect(window->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         gtk_widget_destroy(GTK_WIDGET(static_cast<Window*>(data)->gtk));
                     }),
                     raw);
    g_signal_connect(window->gtk, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* w = static_cast<Window*>(data);
                         w->app->request_close(*w);
                         return TRUE;  // request_close destroys it when nobody objects
                     }),
                     raw);
    g_signal_connect(window->gtk, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* w = static_cast<Window*>(data);
                         w->app->on_window_destroyed(w->label);
                     }),
                     raw);

    windows_.emplace(config.label, std::move(window));
    webkit_web_view_load_uri(raw->view, (origin_ + config.url).c_str());
    if (config.visible) {
        gtk_widget_show_all(widget);
        if (config.focus) {
            gtk_window_present(raw->gtk);
        }
    } else {
        gtk_widget_show(GTK_WIDGET(raw->view));
    }
    log::info(kTarget, "window {}: opened on {}", config.label, config.url);
    return true;
}

void App::request_close(Window& window) {
    // A page that listens decides itself (it destroys the window when done).
    if (events_.has_targeted(kCloseRequested, window.label)) {
        emit(kCloseRequested, nullptr, window.label);
        return;
    }
    gtk_widget_destroy(GTK_WIDGET(window.gtk));
}

void App::on_window_destroyed(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return;
    }
    std::unique_ptr<Window> gone = std::move(it->second);
    windows_.erase(it);
    g_signal_handlers_disconnect_by_data(gone->content, gone.get());
    g_signal_handlers_disconnect_by_data(gone->view, gone.get());
    events_.drop_window(label);
    emit(kDestroyed, nullptr, label);
    log::info(kTarget, "window {}: closed", label);
    if (windows_.empty()) {
        exit(0);  // hidden windows count as open
    }
}

}  // namespace mirvak::shell
