#include "handlers/vpn_handler.hpp"

#include <boost/asio/this_coro.hpp>

#include "handlers/connect_args.hpp"

namespace mirvak {

namespace asio = boost::asio;

namespace vpn {

namespace {

template <class T>
asio::awaitable<Result<T>> round_trip(const VpnManager& manager, auto make_command) {
    auto [sender, receiver] = make_reply<std::conditional_t<std::is_void_v<T>, Result<void>, T>>(
        co_await asio::this_coro::executor);
    // Built outside the co_await: GCC 12 mishandles temporaries inside it.
    VpnCommand command = make_command(std::move(sender));
    if (!co_await manager.tx->send(std::move(command))) {
        co_return fail(AppError::vpn("vpn actor is gone"));
    }
    auto reply = co_await receiver.receive();
    if (!reply) {
        co_return fail(AppError::vpn("vpn actor dropped reply"));
    }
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

}  // namespace vpn

namespace {

// The managed manager, or the shell's rejection text.
Result<vpn::VpnManager, std::string> managed_manager(const Invocation& invocation) {
    const auto* manager =
        invocation.app ? invocation.app->state<vpn::VpnManager>("manager") : nullptr;
    if (manager == nullptr) {
        return fail(
            fmt::format("state `manager` is not managed for command `{}`", invocation.command));
    }
    return *manager;
}

asio::awaitable<Result<void>> connect(const vpn::VpnManager& manager, ConnectArgs args) {
    auto request = connect_request_from(std::move(args));
    if (!request) {
        co_return fail(std::move(request).error());
    }
    co_return co_await vpn::request_connect(manager, std::move(request).value());
}

}  // namespace

asio::awaitable<void> connect_vpn(Invocation invocation) {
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

asio::awaitable<void> status_vpn(Invocation invocation) {
    auto manager = managed_manager(invocation);
    if (!manager) {
        invocation.reject(manager.error());
        co_return;
    }
    auto status = co_await vpn::request_status(*manager);
    if (!status) {
        invocation.reject(status.error().to_wire());
        co_return;
    }
    invocation.resolve(std::string(vpn::status_text(*status)));
}

void disable_method(Invocation& invocation) {
    auto manager = managed_manager(invocation);
    if (!manager) {
        invocation.reject(manager.error());
        return;
    }
    manager->cancel->raise();
    invocation.resolve(nullptr);
}

}  // namespace mirvak
