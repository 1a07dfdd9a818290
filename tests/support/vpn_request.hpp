#pragma once
// A connect request as the pages send one, for tests of the manager and its config.

#include "vpn/connect_request.hpp"

namespace mirvak::testing {

inline vpn::ConnectRequest sample_request() {
    return {"198.51.100.7",
            {"example.org"},
            {"app.exe"},
            vpn::ProxyProtocol(vpn::ProxyProtocol::Vless{"0b5c6a0e-1111-4c3e-9d2b-7a6f5e4d3c2b"}),
            443,
            false,
            vpn::VpnMode::Whitelist};
}

}  // namespace mirvak::testing
