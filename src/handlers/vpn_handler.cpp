#include "handlers/vpn_handler.hpp"

#include <boost/asio/this_coro.hpp>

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

// Reads the arguments in the order the command declares them; the first that
// fails is the one reported.
struct ConnectArgs {
    std::string vpn_mode;
    std::optional<std::string> uuid;
    std::string server_ip;
    std::string server_port;
    std::vector<std::string> domains;
    std::vector<std::string> processes;
    bool smart_mode = false;
    std::optional<std::string> protocol;
    std::optional<std::string> password;
    std::optional<std::string> obfs_password;
};

Result<ConnectArgs, std::string> read_connect_args(const Invocation& invocation) {
    ConnectArgs args;
#define MIRVAK_READ(field, reader, type, key)                 \
    if (auto value = reader<type>(invocation, key); !value) { \
        return fail(std::move(value).error());                \
    } else {                                                  \
        args.field = std::move(value).value();                \
    }
    MIRVAK_READ(vpn_mode, read_arg, std::string, "vpnMode")
    MIRVAK_READ(uuid, read_optional_arg, std::string, "uuid")
    MIRVAK_READ(server_ip, read_arg, std::string, "serverIp")
    MIRVAK_READ(server_port, read_arg, std::string, "serverPort")
    MIRVAK_READ(domains, read_arg, std::vector<std::string>, "domains")
    MIRVAK_READ(processes, read_arg, std::vector<std::string>, "processes")
    MIRVAK_READ(smart_mode, read_arg, bool, "smartMode")
    MIRVAK_READ(protocol, read_optional_arg, std::string, "protocol")
    MIRVAK_READ(password, read_optional_arg, std::string, "password")
    MIRVAK_READ(obfs_password, read_optional_arg, std::string, "obfsPassword")
#undef MIRVAK_READ
    return args;
}

asio::awaitable<Result<void>> connect(const vpn::VpnManager& manager, ConnectArgs args) {
    auto mode = vpn::parse_vpn_mode(args.vpn_mode);
    if (!mode) {
        co_return fail(std::move(mode).error());
    }
    auto protocol = vpn::parse_protocol(std::move(args.protocol), std::move(args.uuid),
                                        std::move(args.password), std::move(args.obfs_password));
    if (!protocol) {
        co_return fail(std::move(protocol).error());
    }
    auto request = vpn::build_connect_request(std::move(args.server_ip), args.server_port, *mode,
                                              std::move(args.domains), std::move(args.processes),
                                              args.smart_mode, std::move(protocol).value());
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
