#pragma once
// The setup step: the program's own start-up work once the shell runs and the window
// `main` is open, and the handlers of the tray icon and of a second start.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/tray.hpp"
#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "platform/process_list.hpp"

namespace mirvak::app {

inline constexpr const char* ENGINE_EXE_NAME = "mirvak-box.exe";

using ProcessSnapshot = std::function<std::vector<platform::ProcessEntry>()>;

// Ends leftover engines, starts the DNS flush, builds the tray, writes the uninstall
// entry and starts the VPN manager as the managed state "manager". Only the tray can
// make it fail. Runs once, on the main thread. Tests give a snapshot of their own
// processes, so that they never end engines of other programs on the machine.
Result<void> setup_app(const std::shared_ptr<AppHandle>& app, TrayHost& tray,
                       const ProcessSnapshot& snapshot = platform::list_processes);

// Ends every process of the snapshot whose name is the engine's, ignoring ASCII
// letter case, and logs each outcome: killed only when it ended within the wait.
void end_leftover_engines(const std::vector<platform::ProcessEntry>& snapshot,
                          std::chrono::milliseconds wait = platform::kTerminateWait);

// Writes the uninstall entry for the install folder; a failure is a warning only.
void write_uninstall_entry();

// The tray icon with its one item "quit"; failures are Platform.
Result<void> build_tray(const std::shared_ptr<AppHandle>& app, TrayHost& tray);

void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event);
void on_tray_menu_event(AppHandle& app, const TrayMenuEvent& event);

// Another start of the program handed over to this one: `main` comes to the front.
// The arguments and working folder are not used.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace mirvak::app
