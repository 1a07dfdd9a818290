/*
 * Turns a page's argument object into the VPN manager's request in two steps. read_connect_args
 * checks only that keys are present and have the right JSON type; connect_request_from then hands
 * the values to the vpn parsers. Both stop at the first failure, so the order of the steps decides
 * which error the page sees.
 */
#include "handlers/connect_args.hpp"

namespace mirvak {

Result<ConnectArgs, std::string> read_connect_args(const Invocation& invocation) {
    ConnectArgs args;
// `value` lives only inside its own if/else, so each use can declare it again. A type with a
// top-level comma, such as a map, would be split into two macro arguments.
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

Result<vpn::ConnectRequest> connect_request_from(ConnectArgs args) {
    auto mode = vpn::parse_vpn_mode(args.vpn_mode);
    if (!mode) {
        return fail(std::move(mode).error());
    }
    // These four members are spent after this call.
    auto protocol = vpn::parse_protocol(std::move(args.protocol), std::move(args.uuid),
                                        std::move(args.password), std::move(args.obfs_password));
    if (!protocol) {
        return fail(std::move(protocol).error());
    }
    // The port goes in as the page's text, not yet checked here.
    return vpn::build_connect_request(std::move(args.server_ip), args.server_port, *mode,
                                      std::move(args.domains), std::move(args.processes),
                                      args.smart_mode, std::move(protocol).value());
}

}  // namespace mirvak
