#include "shell/app.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "core/log.hpp"

namespace mirvak::shell {

namespace {

constexpr std::string_view kTarget = "mirvak_vpn_lib::shell";

#ifdef MIRVAK_AUTOMATION
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    auto* app = static_cast<App*>(data);
    // WebDriver's session drives the main window; it asks for a view once.
    Window* main = app->window("main");
    return main != nullptr ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<App*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->context().package.name.c_str());
    const auto& v = app->context().package.version;
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), app);
}
#endif

}  // namespace

void on_main_thread(std::function<void()> fn) {
    // Always queued, in the order of posting, even from the main thread: nothing
    // posted later may overtake it. (g_main_context_invoke would run it at once on
    // the main thread, and on a worker whenever the loop is not running.)
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

App::App(const AppContext& context, ShellOptions options)
    : context_(context), options_(std::move(options)) {}

App::~App() {
    windows_.clear();
    if (web_context_ != nullptr) {
        g_object_unref(web_context_);
    }
}

Result<std::shared_ptr<App>, std::string> App::build(const AppContext& context,
                                                     ShellOptions options) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail(std::string("cannot open the display"));
    }
    std::shared_ptr<App> app(new App(context, std::move(options)));

#ifdef MIRVAK_DEV_SERVER_ORIGIN
    // Development builds show the pages of the front-end's own development server.
    app->origin_ = MIRVAK_DEV_SERVER_ORIGIN;
#else
    // The pages' origin must be ours before any window loads from it.
    const auto port = page_port_for(::getuid(), app->options_.data_dir.string());
    auto pages = PageServer::start(*context.assets, port);
    if (!pages.ok()) {
        return fail(fmt::format("page server: {}", pages.error()));
    }
    app->pages_ = std::move(pages).value();
    app->origin_ = app->pages_->origin();
#endif

    // One persistent profile for every window: cookies and local storage.
    const auto profile = app->options_.data_dir / "webview";
    std::error_code ec;
    std::filesystem::create_directories(profile, ec);
    if (ec) {
        return fail(fmt::format("create {}: {}", profile.string(), ec.message()));
    }
    const std::string data_dir = (profile / "data").string();
    const std::string cache_dir = (profile / "cache").string();
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    const std::string cookies = (profile / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    app->web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(app->web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

#ifdef MIRVAK_AUTOMATION
    if (app->options_.automation) {
        webkit_web_context_set_automation_allowed(app->web_context_, TRUE);
        g_signal_connect(app->web_context_, "automation-started", G_CALLBACK(on_automation_started),
                         app.get());
    }
#else
    app->options_.automation = false;
#endif

    App* raw = app.get();
    app->stores_ = std::make_unique<StoreRegistry>(
        app->options_.data_dir,
        [raw](std::uint64_t rid, const std::string& key, bool exists, const nlohmann::json& value) {
            raw->emit("store://change",
                      {{"resourceId", rid}, {"key", key}, {"exists", exists}, {"value", value}});
        });
    log::info(kTarget, "shell: pages served from {}", app->origin_);
    return app;
}

int App::run() {
    // First turn of the loop: the configured windows, then the setup step. Queued
    // rather than run now, so that an exit they ask for ends the loop.
    auto* first_turn = new std::function<void()>([this] {
        for (const auto& config : context_.config.windows) {
            if (auto created = create_window(config); !created.ok()) {
                std::fprintf(stderr, "failed to create window %s: %s\n", config.label.c_str(),
                             created.error().c_str());
                exit(101);
                return;
            }
        }
        if (options_.setup) {
            if (auto done = options_.setup(*this); !done.ok()) {
                std::fprintf(
                    stderr, "Failed to setup app: %s\n",
                    fmt::format("error encountered during setup hook: {}", done.error().display())
                        .c_str());
                exit(101);
            }
        }
    });
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        first_turn, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    gtk_main();
    return exit_code_;
}

void App::exit(int code) {
    std::weak_ptr<App> weak = weak_from_this();
    on_main_thread([weak, code] {
        if (auto app = weak.lock()) {
            app->exit_code_ = code;
        }
        if (gtk_main_level() > 0) {
            gtk_main_quit();
        }
    });
}

Result<void, std::string> App::emit_all(std::string_view event, const nlohmann::json& payload) {
    std::weak_ptr<App> weak = weak_from_this();
    on_main_thread([weak, event = std::string(event), payload] {
        if (auto app = weak.lock()) {
            app->emit(event, payload);
        }
    });
    return {};
}

void App::emit(std::string_view event, const nlohmann::json& payload,
               const std::optional<std::string>& to_label) {
    for (const Listener& listener : events_.receivers(event, to_label)) {
        Window* target = window(listener.window);
        if (target == nullptr) {
            continue;
        }
        const nlohmann::json message = {
            {"event", listener.event}, {"id", listener.id}, {"payload", payload}};
        const std::string script = fmt::format(
            "window.__MIRVAK_IPC__ && window.__MIRVAK_IPC__.fire({}, {});", listener.handler,
            message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        webkit_web_view_evaluate_javascript(target->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

Window* App::window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

}  // namespace mirvak::shell
