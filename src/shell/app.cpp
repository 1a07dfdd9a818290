/*
 * Brings up the shell, runs its main loop and carries work from other threads onto it. build
 * settles the pages' origin, then starts the web profile and the stores, and gives up with a text
 * at the first failure; run opens the configured windows from inside the loop. Calls that may come
 * from other threads post a closure holding a weak pointer, so work still queued when the App goes
 * does nothing. Windows are looked up by label at the moment of use, because one may have closed
 * since the work was posted.
 */
#include "shell/app.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <thread>

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/env.hpp"
#include "platform/known_folders.hpp"

namespace mirvak::shell {

namespace {

constexpr std::string_view kTarget = "mirvak_vpn_lib::shell";

}  // namespace

App::App(const AppContext& context, ShellOptions options, std::unique_ptr<Backend> backend)
    : backend_(std::move(backend)), context_(context), options_(std::move(options)) {}

// Members are destroyed in reverse order of declaration, which would free the events and stores
// before the windows. Clearing both window lists here lets the native windows go while everything
// else still exists.
App::~App() {
    windows_.clear();
    gone_.clear();
}

Result<std::shared_ptr<App>, std::string> App::build(const AppContext& context,
                                                     ShellOptions options) {
    auto backend = open_backend();
    if (!backend.ok()) {
        return fail(std::move(backend).error());
    }
    return build(context, std::move(options), std::move(backend).value());
}

Result<std::shared_ptr<App>, std::string> App::build(const AppContext& context,
                                                     ShellOptions options,
                                                     std::unique_ptr<Backend> backend) {
    // The constructor is private, so make_shared cannot reach it. Shared ownership is required all
    // the same, since weak_from_this gives an empty pointer without it and posted work would be
    // dropped.
    std::shared_ptr<App> app(new App(context, std::move(options), std::move(backend)));

#ifdef MIRVAK_DEV_SERVER_ORIGIN
    // Development builds show the pages of the front-end's own development server.
    app->origin_ = MIRVAK_DEV_SERVER_ORIGIN;
#else
    // The pages' origin must be ours before any window loads from it.
    const auto port = page_port_for(platform::user_id(), app->options_.data_dir.string());
    // Local storage belongs to an origin, port included, so pages served from another port would
    // not see what they stored before.
    auto pages = PageServer::start(*context.assets, port);
    if (!pages.ok()) {
        return fail(fmt::format("page server: {}", pages.error()));
    }
    app->pages_ = std::move(pages).value();
    app->origin_ = app->pages_->origin();
#endif

    // One persistent profile for every window: cookies and local storage.
    WebProfile profile;
    profile.folder = app->options_.data_dir / "webview";
    std::error_code ec;
    // A folder that exists already makes this return false without an error, so only the error
    // code tells a failure.
    std::filesystem::create_directories(profile.folder, ec);
    if (ec) {
        return fail(fmt::format("create {}: {}", profile.folder.string(), ec.message()));
    }
#ifndef MIRVAK_AUTOMATION
    // Without the build switch, automation is off whatever the caller asked for.
    app->options_.automation = false;
#endif
    profile.automation = app->options_.automation;
    profile.name = context.package.name;
    profile.version = context.package.version;
    if (auto started = app->backend_->start(profile, *app); !started.ok()) {
        return fail(std::move(started).error());
    }

    // A plain pointer, because the App owns the registry: a shared pointer in the callback would
    // form a cycle that keeps both alive. The callback emits directly and not through the queue,
    // so stores have to change on the main thread.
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
    // The configured windows, then the setup step, on the loop's first turn, so
    // that an exit they ask for ends the loop.
    backend_->run([this] {
        for (const auto& config : context_.config.windows) {
            // A label that exists already gives a good result holding false, so a duplicate in the
            // configuration is passed over and does not end the program.
            if (auto created = create_window(config); !created.ok()) {
                const std::string message =
                    fmt::format("failed to create window {}: {}", config.label, created.error());
                std::fprintf(stderr, "%s\n", message.c_str());
                backend_->failure_box(context_.package.name, message);
                // exit only queues the end of the loop. The return is what keeps the remaining
                // windows and the setup step from running in this turn.
                exit(101);
                return;
            }
        }
        if (options_.setup) {
            if (auto done = options_.setup(*this); !done.ok()) {
                const std::string message =
                    fmt::format("Failed to setup app: error encountered during setup hook: {}",
                                done.error().display());
                std::fprintf(stderr, "%s\n", message.c_str());
                backend_->failure_box(context_.package.name, message);
                exit(101);
            }
        }
    });
    // Stays 0 when the loop ends without a call to exit.
    return exit_code_;
}

void App::exit(int code) {
    std::weak_ptr<App> weak = weak_from_this();
    // Posting makes this callable from any thread and keeps exit_code_ written on the main thread
    // only, where run reads it, so it needs no lock.
    backend_->on_main_thread([weak, code] {
        if (auto app = weak.lock()) {
            app->exit_code_ = code;
            app->backend_->quit();
        }
    });
}

Result<std::filesystem::path, std::string> App::resolve_resource(std::string_view relative) {
    auto exe = platform::current_exe();
    if (!exe) {
        return fail(exe.error().display());
    }
    // Relative names are resolved against the executable's folder, not the working directory,
    // which depends on how the program was launched.
    return exe->parent_path() / std::filesystem::path(relative);
}

Result<void, std::string> App::emit_all(std::string_view event, const nlohmann::json& payload) {
    std::weak_ptr<App> weak = weak_from_this();
    // The closure outlives the arguments, so it takes copies of the event name and the payload.
    // Success here means queued: a listener that is gone by then is not reported.
    backend_->on_main_thread([weak, event = std::string(event), payload] {
        if (auto app = weak.lock()) {
            app->emit(event, payload);
        }
    });
    return {};
}

void App::emit(std::string_view event, const nlohmann::json& payload,
               const std::optional<std::string>& to_label) {
    for (const Listener& listener : events_.receivers(event, to_label)) {
        NativeWindow* target = window(listener.window);
        // A listener whose window is no longer in the map is skipped, and the others still get the
        // event.
        if (target == nullptr) {
            continue;
        }
        const nlohmann::json message = {
            {"event", listener.event}, {"id", listener.id}, {"payload", payload}};
        // By default dump throws on a string that is not valid UTF-8; with this handler the bad
        // bytes become U+FFFD and the event still goes out.
        target->fire(listener.handler,
                     message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

// The map compares with std::less<>, so the view is looked up without building a string. The
// pointer is borrowed: the map keeps ownership, so do not hold it across turns of the loop.
NativeWindow* App::window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

void App::request_window(std::string_view label, std::vector<WindowRequest> requests) {
    std::weak_ptr<App> weak = weak_from_this();
    backend_->on_main_thread([weak, label = std::string(label), requests = std::move(requests)] {
        auto app = weak.lock();
        NativeWindow* target = app ? app->window(label) : nullptr;
        if (target == nullptr) {
            return;
        }
        // The requests run in the order given within one turn, so Unminimize, Show, Focus restores
        // the window before it is raised, with no other posted work in between.
        for (const WindowRequest request : requests) {
            switch (request) {
                case WindowRequest::Unminimize:
                    target->unminimize();
                    break;
                case WindowRequest::Show:
                    target->show();
                    break;
                case WindowRequest::Focus:
                    target->focus();
                    break;
                case WindowRequest::Enable:
                    target->set_enabled(true);
                    break;
                case WindowRequest::Disable:
                    target->set_enabled(false);
                    break;
            }
        }
    });
}

void App::show_error_box(std::string title, std::string message, std::function<void()> on_closed) {
    std::weak_ptr<App> weak = weak_from_this();
    // Both texts are cut while the closure is being built, on the calling thread, so a huge text
    // does not hold up the main loop. The closure is mutable so that it can move its captures on
    // into the box.
    backend_->on_main_thread([weak,
                              title = shorten_for_display(std::move(title), kDialogTitleUnits),
                              message = shorten_for_display(std::move(message), kDialogTextUnits),
                              on_closed = std::move(on_closed)]() mutable {
        auto app = weak.lock();
        if (!app) {
            // With the App gone no box appears, and on_closed is dropped without being run.
            return;
        }
        app->backend_->error_box(std::move(title), std::move(message),
                                 [on_closed = std::move(on_closed)]() mutable {
                                     // Off the main loop: it may wait for work done there.
                                     if (on_closed) {
                                         std::thread(std::move(on_closed)).detach();
                                     }
                                 });
    });
}

const WindowIcon* App::default_window_icon() const {
    return context_.window_icon;
}

Result<void, std::string> App::build_tray(app::TraySpec spec) {
    if (tray_built_) {
        return fail(std::string("a tray icon exists already"));
    }
    auto built =
        backend_->create_tray(std::move(spec), {context_.package.name, context_.config.identifier});
    // Set only on success, so a failed attempt can be repeated.
    if (built.ok()) {
        tray_built_ = true;
    }
    return built;
}

}  // namespace mirvak::shell
