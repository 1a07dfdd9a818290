/*
 * Looks up a page command in a fixed table and runs it in one of two ways: an immediate body
 * borrows the invocation and finishes on the calling thread, while a task body takes it over and
 * runs on the runtime. An unmatched name leaves the invocation untouched, so the caller can still
 * reject it.
 */
#include "handlers/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/awaitable.hpp>

#include "core/runtime.hpp"
#include "handlers/device_handler.hpp"
#include "handlers/error_box.hpp"
#include "handlers/network_handler.hpp"
#include "handlers/process_handler.hpp"
#include "handlers/secret_handler.hpp"
#include "handlers/update_handler.hpp"
#include "handlers/vpn_handler.hpp"
#include "platform/env.hpp"

namespace mirvak {

namespace {

namespace asio = boost::asio;

using ImmediateBody = void (*)(Invocation&);
using TaskBody = asio::awaitable<void> (*)(Invocation);

// Each row of kCommands sets exactly one of the two pointers. invoke_handler tests only
// `immediate` and otherwise calls `task` without a check, so a new row must keep to this.
struct Command {
    std::string_view name;
    ImmediateBody immediate = nullptr;  // runs on the main thread before the dispatcher returns
    TaskBody task = nullptr;            // runs on the task pool; answers the page itself
};

void get_skip_update_status(Invocation& invocation) {
    invocation.resolve(skip_update_requested());
}

// Every page command. Names match exactly: whole name, byte for byte.
const auto kCommands = std::to_array<Command>({
    {"get_skip_update_status", &get_skip_update_status, nullptr},
    {"generate_windows_error", &generate_windows_error_command, nullptr},
    {"get_processes", nullptr, &get_processes_command},
    {"get_logo_from_path", nullptr, &get_logo_from_path_command},
    {"get_ping", nullptr, &get_ping_command},
    {"get_hwid", nullptr, &get_hwid_command},
    {"connect_vpn", nullptr, &connect_vpn},
    {"disconnect_vpn", nullptr, &disconnect_vpn},
    {"status_vpn", &status_vpn, nullptr},
    {"disable_method", &disable_method, nullptr},
    {"check_updates", nullptr, &check_updates_command},
    {"get_update", nullptr, &get_update_command},
    {"seal_secret", nullptr, &seal_secret_command},
    {"unseal_secret", nullptr, &unseal_secret_command},
    {"forget_secret", nullptr, &forget_secret_command},
});

}  // namespace

std::string command_not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

bool skip_update_requested() {
    const auto args = platform::command_line();
    // Elements without a value are passed over. The whole argument must match, case included:
    // `--skip-update=1` does not count.
    const bool switch_found = std::any_of(args.begin(), args.end(), [](const auto& arg) {
        return arg && (*arg == "-s" || *arg == "--skip-update");
    });
    // Read even when the switch was found.
    const bool env_set = platform::env_unicode("NOUPDATE").has_value();
    // Only the presence of the variable matters, so NOUPDATE=0 also requests the skip.
    return switch_found || env_set;
}

bool invoke_handler(Invocation& invocation) {
    const auto it = std::find_if(kCommands.begin(), kCommands.end(),
                                 [&](const Command& c) { return c.name == invocation.command; });
    if (it == kCommands.end()) {
        return false;
    }
    if (it->immediate != nullptr) {
        it->immediate(invocation);
    } else {
        // The task can outlive this call, so it must own the invocation rather than refer to it.
        // After this the caller's object is moved from and must not be used to answer.
        runtime::spawn(it->task(std::move(invocation)));
    }
    return true;
}

}  // namespace mirvak
