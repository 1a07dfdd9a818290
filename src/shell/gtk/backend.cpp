#include "shell/gtk/gtk_backend.hpp"

namespace mirvak::shell {

Result<std::unique_ptr<Backend>, std::string> open_backend() {
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail(std::string("cannot open the display"));
    }
    return std::unique_ptr<Backend>(std::make_unique<gtk::GtkBackend>());
}

namespace gtk {

namespace {

#ifdef MIRVAK_AUTOMATION
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    // WebDriver's session drives the main window; it asks for a view once.
    PageWindow* main = static_cast<GtkBackend*>(data)->find("main");
    return main != nullptr ? main->view() : nullptr;
}

struct AutomationInfo {
    GtkBackend* backend;
    std::string name;
    SemanticVersion version;
};

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    const auto* about = static_cast<const AutomationInfo*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, about->name.c_str());
    webkit_application_info_set_version(info, about->version.major, about->version.minor,
                                        about->version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), about->backend);
}
#endif

// The script-message channel with reply: WebKit resolves postMessage's promise
// with the value the program returns.
constexpr std::string_view kTransport = R"JS(
  if (!window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.mirvak) {
    return;
  }
  const channel = window.webkit.messageHandlers.mirvak;
  function post(message) {
    return channel.postMessage(message);
  }
)JS";

}  // namespace

void post(int priority, std::function<void()> fn) {
    // An idle source, never g_main_context_invoke: that runs at once on the
    // main thread and would overtake work queued before it.
    g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

GtkBackend::~GtkBackend() {
    if (web_context_ != nullptr) {
        g_object_unref(web_context_);
    }
}

Result<void, std::string> GtkBackend::start(const WebProfile& profile, WindowHost& host) {
    host_ = &host;
    automation_ = profile.automation;
    // One persistent profile for every window: cookies and local storage.
    const std::string data_dir = (profile.folder / "data").string();
    const std::string cache_dir = (profile.folder / "cache").string();
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    const std::string cookies = (profile.folder / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The document-viewer model turns WebKit's memory cache off: each picture is then
    // fetched anew wherever a page shows it, and the title bar's wordmark, decoded
    // before the app mounts, is an empty box in the bar's first frame.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

#ifdef MIRVAK_AUTOMATION
    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect_data(
            web_context_, "automation-started", G_CALLBACK(on_automation_started),
            new AutomationInfo{this, profile.name, profile.version},
            [](gpointer data, GClosure*) { delete static_cast<AutomationInfo*>(data); },
            GConnectFlags(0));
    }
#else
    automation_ = false;
#endif
    return {};
}

std::string GtkBackend::bridge_transport() const {
    return std::string(kTransport);
}

void GtkBackend::run(std::function<void()> first_turn) {
    // Above the default priority: before anything queued while the loop was not running.
    post(G_PRIORITY_HIGH, std::move(first_turn));
    gtk_main();
}

void GtkBackend::quit() {
    if (gtk_main_level() > 0) {
        gtk_main_quit();
    }
}

void GtkBackend::on_main_thread(std::function<void()> fn) {
    post(G_PRIORITY_DEFAULT, std::move(fn));
}

PageWindow* GtkBackend::find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

Result<std::unique_ptr<NativeWindow>, std::string> GtkBackend::create_window(
    const WindowSpec& spec) {
    auto window = std::make_unique<PageWindow>(*this, spec.config.label);
    window->build(spec);
    windows_[spec.config.label] = window.get();
    return std::unique_ptr<NativeWindow>(std::move(window));
}

}  // namespace gtk
}  // namespace mirvak::shell
