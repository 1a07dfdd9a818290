// Page windows as the core keeps them: creation from a configuration, close
// requests the pages may answer, and what follows a window's end.

#include <fmt/format.h>

#include "core/log.hpp"
#include "shell/app.hpp"

namespace mirvak::shell {

namespace {

constexpr std::string_view kTarget = "mirvak_vpn_lib::shell::window";
constexpr std::string_view kCloseRequested = "mirvak://close-requested";
constexpr std::string_view kDestroyed = "mirvak://destroyed";

}  // namespace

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
    WindowSpec spec;
    spec.config = config;
    spec.address = origin_ + config.url;
    spec.bridge_script = bridge_script(config.label, backend_->bridge_transport());
    spec.owner = config.parent ? window(*config.parent) : nullptr;
    spec.icon = context_.window_icon;
    auto created = backend_->create_window(spec);
    if (!created.ok()) {
        return fail(std::move(created).error());
    }
    windows_.emplace(config.label, std::move(created).value());
    log::info(kTarget, "window {}: opened on {}", config.label, config.url);
    return true;
}

void App::request_close(const std::string& label) {
    // A page that listens decides itself (it destroys the window when done).
    if (events_.has_targeted(kCloseRequested, label)) {
        emit(kCloseRequested, nullptr, label);
        return;
    }
    if (NativeWindow* target = window(label)) {
        target->destroy();
    }
}

void App::close_requested(const std::string& label) {
    request_close(label);
}

void App::destroyed(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return;
    }
    gone_.push_back(std::move(it->second));
    windows_.erase(it);
    std::weak_ptr<App> weak = weak_from_this();
    backend_->on_main_thread([weak] {
        if (auto app = weak.lock()) {
            app->gone_.clear();
        }
    });
    events_.drop_window(label);
    emit(kDestroyed, nullptr, label);
    log::info(kTarget, "window {}: closed", label);
    if (windows_.empty()) {
        exit(0);  // hidden windows count as open
    }
}

void App::document_changed(const std::string& label) {
    // A new document: the old page's handlers are gone.
    events_.drop_window(label);
}

bool App::navigation_allowed(const std::string& label, std::string_view address) {
    // Pages stay on our origin, so no outside page ever gets the IPC entry.
    const std::string own = origin_ + "/";
    if (address.substr(0, own.size()) == own || address == "about:blank") {
        return true;
    }
    log::warn(kTarget, "window {}: navigation to {} refused", label, address);
    return false;
}

void App::new_window_requested(const std::string&, std::string_view address) {
    // Outside links go to the system; nothing opens in the program.
    if (!openable_link(address)) {
        return;
    }
    if (auto opened = open_link(address); !opened.ok()) {
        log::warn(kTarget, "window: open {}: {}", address, opened.error());
    }
}

}  // namespace mirvak::shell
