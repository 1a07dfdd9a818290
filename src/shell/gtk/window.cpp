// Page windows: a GTK window around one web view, and the replies to its page.

#include <fmt/format.h>

#include <atomic>

#include "core/log.hpp"
#include "shell/gtk/gtk_backend.hpp"

namespace mirvak::shell::gtk {

namespace {

// Keeps a GTK window with one web view and turns their signals into calls on the backend's host.
// PageWindow::build creates both and connects the static handlers with the object as their data;
// these call the report_ methods, which add the window's label. A page's message travels with a
// ScriptReply, through which the answer returns later, from whatever thread has it. However GTK
// destroys the window, "destroy" leads to report_destroyed, which cuts the native ties before
// telling the host. After that the native pointers are null, so methods such as show may be called
// just while the window lives.
constexpr std::string_view kTarget = "mirvak_vpn_lib::shell::window";

// The web view's reply handle for one script message. Referenced on the main
// thread when the message comes; the answer and the release travel together,
// so the handle is answered once and released after it. An answer given on the
// main thread goes to the page at once; from any other thread it is queued there.
class ScriptReply final : public ReplyChannel {
public:
    // WebKit lends the reply and its context for the length of the signal, so both need a
    // reference of their own to be answered later.
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}

    // A reply dropped unanswered still has to give its references back, and on the main thread,
    // while the last owner may be on another. The posted function holds the bare pointers and not
    // `this`, which is gone by the time it runs. After a send, the answer does the release, so
    // nothing is posted here.
    ~ScriptReply() override {
        if (!sent_.load()) {
            post(G_PRIORITY_DEFAULT,
                 [reply = reply_, context = context_] { release(reply, context); });
        }
    }

    void send(std::string text) override {
        // The exchange is atomic: when two threads answer at once, one sees false and goes on, and
        // the other's text is dropped.
        if (sent_.exchange(true)) {
            return;
        }
        // True while this thread runs the main loop. Before the loop starts even the main thread
        // does not own the context, and the answer is queued.
        if (g_main_context_is_owner(g_main_context_default())) {
            answer(reply_, context_, text);
            return;
        }
        // Captures the text and pointers by value, so this object may be destroyed before the
        // queue gets to it.
        post(G_PRIORITY_DEFAULT, [reply = reply_, context = context_, text = std::move(text)] {
            answer(reply, context, text);
        });
    }

private:
    // The page receives a JavaScript string, not a parsed object.
    static void answer(WebKitScriptMessageReply* reply, JSCContext* context,
                       const std::string& text) {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        release(reply, context);
    }

    // Undoes the two references of the constructor, so it must run once per reply: sent_ decides
    // whether the destructor or an answer does it.
    static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }

    WebKitScriptMessageReply* const reply_;
    JSCContext* const context_;
    std::atomic<bool> sent_{false};
};

// The view points into the request's own string, so it is good while the action lives; a missing
// address becomes an empty one.
std::string_view address_of(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri != nullptr ? uri : "";
}

// TRUE tells WebKit that the message is taken and the reply may come after this handler returns. A
// value with no JSON form, such as undefined, becomes an empty text, which is left to the parser
// behind report_message.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<PageWindow*>(data);
    PostedMessage message;
    message.reply = std::make_unique<ScriptReply>(reply, jsc_value_get_context(value));
    char* text = jsc_value_to_json(value, 0);
    message.text = text != nullptr ? text : "";
    g_free(text);
    // The source is the view's own address, not something the message states. App::page_message
    // compares it with the program's origin to decide what the page may call.
    const char* uri = webkit_web_view_get_uri(window->view());
    message.source = uri != nullptr ? uri : "";
    window->report_message(std::move(message));
    return TRUE;
}

// TRUE means that the decision was made here; FALSE leaves it to WebKit, which by default lets the
// load go on.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<PageWindow*>(data);
    // Must come first: a response decision is not a navigation decision, and the cast below would
    // be wrong for it.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    const std::string_view address =
        address_of(webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    // Reported and then ignored, so the address loads neither in a new window nor in this view. It
    // leaves before the navigation check, which thus sees only loads meant for this view.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        window->report_new_window(address);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!window->navigation_allowed(address)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// window.open() from a page: nothing opens here.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    static_cast<PageWindow*>(data)->report_new_window(address_of(action));
    return nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // The commit is the point where the new document replaces the old one. Earlier events may
    // still end in a failed load that leaves the old page and its listeners in place.
    if (event == WEBKIT_LOAD_COMMITTED) {
        static_cast<PageWindow*>(data)->report_document_changed();
    }
}

// The page's web process died: its page is gone (the core forgets its
// listeners) and comes back by a reload, unless we ended the process ourselves.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto* window = static_cast<PageWindow*>(data);
    window->report_document_changed();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        return;
    }
    log::warn(kTarget, "window {}: the web process {}; reloading the page", window->label(),
              reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                 : "crashed");
    // The reloaded page commits in its turn, so the host hears of a changed document twice for one
    // crash.
    webkit_web_view_reload(view);
}

// The page or WebDriver closing the view itself: the window goes with it.
void on_view_close(WebKitWebView*, gpointer data) {
    // Goes straight to destroy, so the host is not asked through close_requested.
    static_cast<PageWindow*>(data)->destroy();
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<PageWindow*>(data)->report_close_requested();
    return TRUE;  // the core destroys it when nobody objects
}

// Runs for destruction from any side, including GTK taking this window down together with its
// owner.
void on_destroy(GtkWidget*, gpointer data) {
    static_cast<PageWindow*>(data)->report_destroyed();
}

// Nothing is copied: the pixbuf refers to the icon's own bytes, which must outlive it. The layout
// is RGBA, four bytes per pixel, so a row takes kWindowIconSide * 4.
GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
    GBytes* bytes = g_bytes_new_static(icon.data(), icon.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSide, kWindowIconSide, kWindowIconSide * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace

PageWindow::PageWindow(GtkBackend& backend, std::string label)
    : backend_(backend), label_(std::move(label)) {}

// forget_native disconnects the signals first, or gtk_widget_destroy would call on_destroy on an
// object that is half gone. The host is therefore not told of this ending. The widget is saved
// beforehand because forget_native clears gtk_.
PageWindow::~PageWindow() {
    if (gtk_ != nullptr) {
        GtkWidget* widget = GTK_WIDGET(gtk_);
        forget_native();
        gtk_widget_destroy(widget);
    }
}

// The order matters: script and message handler go into the content manager before the view
// exists, and the signals are connected before the address loads, so that the first document finds
// its bridge and none of its events is missed.
void PageWindow::build(const WindowSpec& spec) {
    const WindowConfig& config = spec.config;
    content_ = webkit_user_content_manager_new();
    // Injected at document start, so the bridge is there before the page's own scripts run. Frames
    // inside the page do not get it.
    WebKitUserScript* user_script =
        webkit_user_script_new(spec.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);
    // The name must equal the detail after "::" in the signal connected below, or messages would
    // reach no handler.
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, "mirvak",
                                                                           nullptr);
    const bool automation = backend_.automation();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, automation);
    // Lets window.open() without a click get as far as the "create" signal, where it is reported;
    // no window opens either way.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // The context and the automation flag can be set only while the view is constructed, so they
    // are passed here and not through setters later.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                   //
                                         "web-context", backend_.web_context(),  //
                                         "user-content-manager", content_,       //
                                         "settings", settings,                   //
                                         "is-controlled-by-automation",          //
                                         static_cast<gboolean>(automation),      //
                                         nullptr));
    g_object_unref(settings);
    g_object_unref(content_);  // the view holds it

    gtk_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWidget* widget = GTK_WIDGET(gtk_);
    gtk_window_set_title(gtk_, config.title.c_str());
    gtk_window_set_decorated(gtk_, config.decorations);
    gtk_window_set_resizable(gtk_, config.resizable);
    // The sizes are floating point and are cut, not rounded: 800.9 becomes 800.
    gtk_window_set_default_size(gtk_, int(config.width), int(config.height));
    if (!config.resizable) {
        // A fixed window takes its content's size.
        gtk_widget_set_size_request(GTK_WIDGET(view_), int(config.width), int(config.height));
    }
    if (config.x && config.y) {
        gtk_window_move(gtk_, int(*config.x), int(*config.y));
    }
    gtk_window_set_skip_taskbar_hint(gtk_, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(gtk_, config.skip_taskbar);
    gtk_window_set_focus_on_map(gtk_, config.focus);
    // The cast holds only while each window passed as owner is a PageWindow. An owner whose native
    // window has ended has a null gtk_ and is skipped.
    if (auto* owner = static_cast<PageWindow*>(spec.owner); owner != nullptr && owner->gtk_) {
        gtk_window_set_transient_for(gtk_, owner->gtk_);
        gtk_window_set_destroy_with_parent(gtk_, TRUE);
    }
    if (spec.icon != nullptr) {
        GdkPixbuf* icon = icon_pixbuf(*spec.icon);
        gtk_window_set_icon(gtk_, icon);
        g_object_unref(icon);
    }
    // Transparency takes three parts: a visual with an alpha channel, a window that GTK does not
    // paint over, and a view with a clear background. The visual has to be set before the window
    // is first shown. Where the screen has no such visual, the window keeps its ordinary one.
    if (config.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
            gtk_widget_set_visual(widget, visual);
        }
        gtk_widget_set_app_paintable(widget, TRUE);
        const GdkRGBA clear = {0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    gtk_container_add(GTK_CONTAINER(gtk_), GTK_WIDGET(view_));

    g_signal_connect(content_, "script-message-with-reply-received::mirvak",
                     G_CALLBACK(on_script_message), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(gtk_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(gtk_, "destroy", G_CALLBACK(on_destroy), this);

    webkit_web_view_load_uri(view_, spec.address.c_str());
    if (config.visible) {
        gtk_widget_show_all(widget);
        if (config.focus) {
            gtk_window_present(gtk_);
        }
    } else {
        // The view is marked visible inside the hidden window, because show() later shows just the
        // window itself and would otherwise reveal it empty.
        gtk_widget_show(GTK_WIDGET(view_));
    }
}

// Cuts the ties to GTK from both endings, the destructor and report_destroyed. Afterwards no
// signal carries this object's address, so it may be freed.
void PageWindow::forget_native() {
    // The view and its content manager may outlive the window (WebDriver holds them).
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(gtk_, this);
    auto it = backend_.windows_.find(label_);
    // The label may by now belong to a newer window, whose entry must stay.
    if (it != backend_.windows_.end() && it->second == this) {
        backend_.windows_.erase(it);
    }
    gtk_ = nullptr;
    view_ = nullptr;
    content_ = nullptr;
}

void PageWindow::report_message(PostedMessage message) {
    backend_.host().page_message(label_, std::move(message));
}

bool PageWindow::navigation_allowed(std::string_view address) {
    return backend_.host().navigation_allowed(label_, address);
}

void PageWindow::report_new_window(std::string_view address) {
    backend_.host().new_window_requested(label_, address);
}

void PageWindow::report_document_changed() {
    backend_.host().document_changed(label_);
}

void PageWindow::report_close_requested() {
    backend_.host().close_requested(label_);
}

// The entry leaves the backend's map first, so the host does not find a dead window under this
// label while it handles the news.
void PageWindow::report_destroyed() {
    forget_native();
    backend_.host().destroyed(label_);
}

void PageWindow::show() {
    gtk_widget_show(GTK_WIDGET(gtk_));
}

void PageWindow::hide() {
    gtk_widget_hide(GTK_WIDGET(gtk_));
}

void PageWindow::focus() {
    gtk_window_present(gtk_);
}

void PageWindow::minimize() {
    gtk_window_iconify(gtk_);
}

void PageWindow::unminimize() {
    gtk_window_deiconify(gtk_);
}

void PageWindow::set_enabled(bool enabled) {
    gtk_widget_set_sensitive(GTK_WIDGET(gtk_), enabled);
}

bool PageWindow::is_enabled() const {
    return gtk_widget_get_sensitive(GTK_WIDGET(gtk_));
}

// Reads the flag that show and hide set; a minimised window still counts as visible.
bool PageWindow::is_visible() const {
    return gtk_widget_get_visible(GTK_WIDGET(gtk_));
}

std::string PageWindow::title() const {
    const char* title = gtk_window_get_title(gtk_);
    return title != nullptr ? title : "";
}

double PageWindow::scale_factor() const {
    return gtk_widget_get_scale_factor(GTK_WIDGET(gtk_));
}

// GDK counts in logical pixels, and the result is in device pixels: an origin of (100, 50) at
// scale 2 gives (200, 100). A window not yet realised has no GdkWindow and reports (0, 0).
PixelPoint PageWindow::inner_position() const {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtk_));
    int x = 0, y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk_))) {
        gdk_window_get_origin(gdk, &x, &y);
    }
    return {x * scale, y * scale};
}

PixelSize PageWindow::inner_size() const {
    GtkWidget* widget = GTK_WIDGET(gtk_);
    const int scale = gtk_widget_get_scale_factor(widget);
    return {gtk_widget_get_allocated_width(widget) * scale,
            gtk_widget_get_allocated_height(widget) * scale};
}

namespace {

// The extents include the window manager's title bar and borders, in logical pixels. Without a
// GdkWindow the frame is all zeros.
GdkRectangle frame_of(GtkWindow* window) {
    GdkRectangle frame{0, 0, 0, 0};
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        gdk_window_get_frame_extents(gdk, &frame);
    }
    return frame;
}

}  // namespace

PixelPoint PageWindow::outer_position() const {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtk_));
    const GdkRectangle frame = frame_of(gtk_);
    return {frame.x * scale, frame.y * scale};
}

// A frame of 820 by 640 at scale 2 gives 1640 by 1280.
PixelSize PageWindow::outer_size() const {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtk_));
    const GdkRectangle frame = frame_of(gtk_);
    return {frame.width * scale, frame.height * scale};
}

// The window manager carries out the move. The request comes from the page and brings no GTK
// button event, so the pointer's place is read now and the primary button is taken as the one held
// down.
void PageWindow::start_dragging() {
    GtkWidget* widget = GTK_WIDGET(gtk_);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(gtk_, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
}

void PageWindow::destroy() {
    // After the window has ended gtk_ is null, so a second call does nothing.
    if (gtk_ != nullptr) {
        // "destroy" reports it; nothing of this object is used after.
        gtk_widget_destroy(GTK_WIDGET(gtk_));
    }
}

// Both values are pasted into the script as source, so `message` must be a JavaScript expression,
// such as JSON text. Handler 7 with {"a":1} ends in fire(7, {"a":1}). The test before && makes the
// call do nothing in a document without the bridge.
void PageWindow::fire(std::uint64_t handler, const std::string& message) {
    const std::string script = fmt::format(
        "window.__MIRVAK_IPC__ && window.__MIRVAK_IPC__.fire({}, {});", handler, message);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace mirvak::shell::gtk
