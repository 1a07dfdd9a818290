#pragma once
// The connect command's arguments: read from the page's object, then checked
// into the request the VPN manager gets. No I/O, so that they can be tried alone.

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "handlers/invocation.hpp"
#include "vpn/connect_request.hpp"

namespace mirvak {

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

// Reads the arguments in the order the command declares them; the first that
// fails gives the rejection text.
Result<ConnectArgs, std::string> read_connect_args(const Invocation& invocation);

// The mode, then the protocol, then the port, address and credential (Config errors).
Result<vpn::ConnectRequest> connect_request_from(ConnectArgs args);

}  // namespace mirvak
