/*
 * Connects the page's VPN commands to the manager kept in the application's state. Each command
 * first obtains the manager and rejects if there is none. Connecting and disconnecting await the
 * manager's reply, a status request may be answered on the spot, and cancelling goes past the
 * queue by raising a flag directly.
 */
#include "handlers/vpn_handler.hpp"

#include "core/runtime.hpp"
#include "handlers/connect_args.hpp"
#include "vpn/client.hpp"
#include "vpn/manager.hpp"

namespace mirvak {

namespace asio = boost::asio;

namespace {

// The managed manager, or the shell's rejection text.
Result<vpn::VpnManager, std::string> managed_manager(const Invocation& invocation) {
    // A missing app and an app without a manager both end as a null pointer, so they share one
    // rejection.
    const auto* manager =
        invocation.app ? invocation.app->state<vpn::VpnManager>("manager") : nullptr;
    if (manager == nullptr) {
        return fail(
            fmt::format("state `manager` is not managed for command `{}`", invocation.command));
    }
    // Returns a copy, so callers hold a manager of their own across their awaits and not a pointer
    // into the app's state.
    return *manager;
}

asio::awaitable<Result<void>> connect(const vpn::VpnManager& manager, ConnectArgs args) {
    // Arguments that cannot form a request end here, before anything is sent to the manager.
    auto request = connect_request_from(std::move(args));
    if (!request) {
        co_return fail(std::move(request).error());
    }
    co_return co_await vpn::request_connect(manager, std::move(request).value());
}

}  // namespace

asio::awaitable<void> connect_vpn(Invocation invocation) {
    // Arguments are checked before the manager is looked up, so a malformed call is rejected for
    // its arguments even when no manager exists.
    auto args = read_connect_args(invocation);
    if (!args) {
        invocation.reject(args.error());
        co_return;
    }
    auto manager = managed_manager(invocation);
    if (!manager) {
        invocation.reject(manager.error());
        co_return;
    }
    answer(invocation, co_await connect(*manager, std::move(args).value()));
}

asio::awaitable<void> disconnect_vpn(Invocation invocation) {
    auto manager = managed_manager(invocation);
    if (!manager) {
        invocation.reject(manager.error());
        co_return;
    }
    answer(invocation, co_await vpn::request_disconnect(*manager));
}

namespace {

// Takes both parameters by value because it runs as a spawned task and can outlive the status_vpn
// call that started it.
asio::awaitable<void> queued_status(vpn::VpnManager manager, Invocation invocation) {
    auto status = co_await vpn::request_status(manager);
    if (!status) {
        invocation.reject(status.error().to_wire());
        co_return;
    }
    // The status text is copied into a string of its own for the answer.
    invocation.resolve(std::string(vpn::status_text(*status)));
}

}  // namespace

void status_vpn(Invocation& invocation) {
    auto manager = managed_manager(invocation);
    if (!manager) {
        invocation.reject(manager.error());
        return;
    }
    // An idle manager would answer with the status it shows: no need to queue.
    if (const auto settled = manager->board ? manager->board->settled() : std::nullopt) {
        invocation.resolve(std::string(vpn::status_text(*settled)));
        return;
    }
    // Reached when there is no board or the board has no settled status. Both objects move into
    // the task, which now owes the page its answer, so the caller must not answer through this
    // invocation afterwards.
    runtime::spawn(queued_status(std::move(manager).value(), std::move(invocation)));
}

void disable_method(Invocation& invocation) {
    auto manager = managed_manager(invocation);
    if (!manager) {
        invocation.reject(manager.error());
        return;
    }
    // The flag is raised before the page is answered, so null tells the page that the cancel has
    // been signalled, not that the connection attempt has ended.
    manager->cancel->raise();
    invocation.resolve(nullptr);
}

}  // namespace mirvak
