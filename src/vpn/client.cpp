/*
 * Turns a call into a typed command for the manager's actor and brings the answer back as a
 * Result; the three requests share one round trip and differ in the command they build, except
 * that a disconnect first raises the cancel flag.
 */
#include "vpn/client.hpp"

#include <boost/asio/this_coro.hpp>
#include <type_traits>

namespace mirvak::vpn {

namespace asio = boost::asio;

namespace {

template <class T>
asio::awaitable<Result<T>> round_trip(const VpnManager& manager, auto make_command) {
    auto [sender, receiver] = make_reply<std::conditional_t<std::is_void_v<T>, Result<void>, T>>(
        co_await asio::this_coro::executor);
    // Built outside the co_await: GCC 12 mishandles temporaries inside it.
    VpnCommand command = make_command(std::move(sender));
    // Counted before the send, so settled() cannot give the old status while this command is on
    // its way.
    if (manager.board) {
        manager.board->command_queued();
    }
    if (!co_await manager.tx->send(std::move(command))) {
        // Never served: nothing will count it off, and the status stays unsettled,
        // which is right for a manager that is gone.
        co_return fail(AppError::vpn("vpn actor is gone"));
    }
    auto reply = co_await receiver.receive();
    if (!reply) {
        co_return fail(AppError::vpn("vpn actor dropped reply"));
    }
    // A Result<void> reply passes through with the actor's own error; a bare VpnStatus is wrapped
    // as a success.
    co_return std::move(*reply);
}

}  // namespace

asio::awaitable<Result<void>> request_connect(const VpnManager& manager, ConnectRequest request) {
    auto boxed = std::make_unique<ConnectRequest>(std::move(request));
    co_return co_await round_trip<void>(manager, [&](ReplySender<Result<void>> reply) {
        return VpnCommand(ConnectCommand{std::move(boxed), std::move(reply)});
    });
}

asio::awaitable<Result<void>> request_disconnect(const VpnManager& manager) {
    // The actor serves one command at a time: a disconnect queued behind a running connect would
    // wait out its attempts, so the flag cuts that connect short.
    manager.cancel->raise();
    co_return co_await round_trip<void>(manager, [](ReplySender<Result<void>> reply) {
        return VpnCommand(DisconnectCommand{std::move(reply)});
    });
}

asio::awaitable<Result<VpnStatus>> request_status(const VpnManager& manager) {
    co_return co_await round_trip<VpnStatus>(manager, [](ReplySender<VpnStatus> reply) {
        return VpnCommand(StatusCommand{std::move(reply)});
    });
}

}  // namespace mirvak::vpn
