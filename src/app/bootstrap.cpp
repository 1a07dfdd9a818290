/*
 * Does the start-up work inside the running shell and turns tray and second-start events into
 * window requests. setup_app runs the steps in a fixed order: leftover engines end first, the tray
 * comes next because its failure stops the rest, and the VPN manager starts last. The callbacks
 * that build_tray hands to the shell hold only a weak reference and forward to the on_tray
 * functions. Those act on the application through AppHandle and keep no state of their own.
 */
#include "app/bootstrap.hpp"

#include <fmt/format.h>

#include "app/install.hpp"
#include "app/uninstall_entry.hpp"
#include "app/version.h"
#include "core/ascii.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/dns.hpp"
#include "platform/install_dir.hpp"
#include "platform/path_text.hpp"
#include "vpn/manager.hpp"

namespace mirvak::app {

namespace {

constexpr std::string_view kTarget = "mirvak_vpn_lib::app::bootstrap";

using Request = AppHandle::WindowRequest;

bool is_engine_name(std::string_view name) {
    return ascii_iequal(name, ENGINE_EXE_NAME);
}

// The entry describes the installed copy: three paths, each from the install folder.
Result<void> register_for_install_folder() {
    auto location = platform::install_dir();
    if (!location) {
        return fail(std::move(location).error());
    }
    auto icon = platform::install_dir();
    if (!icon) {
        return fail(std::move(icon).error());
    }
    auto uninstaller = platform::install_dir();
    if (!uninstaller) {
        return fail(std::move(uninstaller).error());
    }
    using platform::path_text_lossy;
    // The initialiser is positional and follows the field order of UninstallEntry: location, then
    // icon, then uninstall string. All are plain strings, so a swapped pair would still compile
    // and be written under the wrong value names.
    return register_uninstall_entry({"Mirvak VPN", MIRVAK_VERSION_TEXT, "Mirvak Corp.",
                                     path_text_lossy(*location),
                                     path_text_lossy(*icon / INSTALLED_EXE_NAME),
                                     path_text_lossy(*uninstaller / "mirvak-uninstaller.exe")});
}

}  // namespace

void end_leftover_engines(const std::vector<platform::ProcessEntry>& snapshot,
                          std::chrono::milliseconds wait) {
    for (const auto& process : snapshot) {
        if (!is_engine_name(process.name)) {
            continue;
        }
        // Processes are ended one after another and each gets the full wait, so three slow engines
        // can hold up start-up for three waits. A failure is only logged and the loop goes on.
        if (platform::terminate_process(process.pid, wait)) {
            log::info(kTarget, "startup: killed stale {} pid={}", ENGINE_EXE_NAME, process.pid);
        } else {
            log::warn(kTarget, "startup: failed to kill stale {} pid={}", ENGINE_EXE_NAME,
                      process.pid);
        }
    }
}

void write_uninstall_entry() {
    if (auto written = register_for_install_folder(); !written) {
        log::warn(kTarget, "uninstall key not registered: {}", written.error().display());
    }
}

Result<void> build_tray(const std::shared_ptr<AppHandle>& app, TrayHost& tray) {
    const WindowIcon* icon = tray.default_window_icon();
    if (icon == nullptr) {
        return fail(AppError::platform("default window icon missing"));
    }
    TraySpec spec;
    spec.icon = *icon;
    spec.menu.push_back({"quit", "Выход", true, std::nullopt});
    spec.menu_on_left_click = true;
    // The tray lives as long as the process; it must not keep the application alive.
    std::weak_ptr<AppHandle> weak = app;
    // lock() gives a strong reference for the length of the call, so the application cannot go
    // away under the handler; once it is gone, the event is dropped.
    spec.on_icon_event = [weak](const TrayIconEvent& event) {
        if (auto app = weak.lock()) {
            on_tray_icon_event(*app, event);
        }
    };
    spec.on_menu_event = [weak](const TrayMenuEvent& event) {
        if (auto app = weak.lock()) {
            on_tray_menu_event(*app, event);
        }
    };
    auto built = tray.build_tray(std::move(spec));
    if (!built) {
        return fail(AppError::platform(fmt::format("build tray: {}", built.error())));
    }
    return {};
}

void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
    // A press and its release arrive as separate Click events; acting on Up alone makes one
    // request per click. The same left click also opens the menu, because build_tray sets
    // menu_on_left_click.
    if (event.kind == TrayIconEvent::Kind::Click && event.button == MouseButton::Left &&
        event.state == MouseButtonState::Up) {
        app.request_window("main", {Request::Show, Request::Focus});
    }
}

void on_tray_menu_event(AppHandle& app, const TrayMenuEvent& event) {
    if (event.id == "quit") {
        app.exit(0);
    }
}

void on_second_instance(AppHandle& app, const std::vector<std::string>&, const std::string&) {
    app.request_window("main", {Request::Unminimize, Request::Show, Request::Focus});
}

Result<void> setup_app(const std::shared_ptr<AppHandle>& app, TrayHost& tray,
                       const ProcessSnapshot& snapshot) {
    // The snapshot must be taken before the manager starts, since matching goes by name alone and
    // would also hit an engine started by this process.
    end_leftover_engines(snapshot());
    runtime::spawn(platform::flush_dns());
    // Failing here returns before the uninstall entry is written and before the manager exists, so
    // "manager" is not registered in that case.
    if (auto tray_built = build_tray(app, tray); !tray_built) {
        return tray_built;
    }
    write_uninstall_entry();
    app->manage("manager", vpn::start_vpn_manager(app, vpn::system_vpn_environment()));
    return {};
}

}  // namespace mirvak::app
