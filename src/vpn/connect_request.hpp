#pragma once
// The connect request: what one connect carries from the page's arguments to the
// VPN manager and on to the engine configuration. All checking of the page's values
// happens in the three parsers here, before the manager sees anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"

namespace mirvak::vpn {

enum class VpnMode : std::uint8_t { Transparent = 0, Blacklist = 1, Whitelist = 2 };

// "Transparent", "Blacklist", "Whitelist": the names the program log uses.
std::string_view vpn_mode_name(VpnMode mode);

// The chosen protocol with its credentials.
struct ProxyProtocol {
    struct Vless {
        std::string uuid;
        friend bool operator==(const Vless&, const Vless&) = default;
    };
    struct Hysteria2 {
        std::string password;
        // Present only when not blank.
        std::optional<std::string> obfs_password;
        friend bool operator==(const Hysteria2&, const Hysteria2&) = default;
    };

    ProxyProtocol(Vless vless) : value(std::move(vless)) {}              // NOLINT
    ProxyProtocol(Hysteria2 hysteria2) : value(std::move(hysteria2)) {}  // NOLINT

    const Vless* vless() const { return std::get_if<Vless>(&value); }
    const Hysteria2* hysteria2() const { return std::get_if<Hysteria2>(&value); }

    friend bool operator==(const ProxyProtocol&, const ProxyProtocol&) = default;

    std::variant<Vless, Hysteria2> value;
};

// Texts are kept exactly as the page sent them (never trimmed); the parsers only
// guarantee that server_ip, a Vless uuid and a Hysteria2 password are not blank.
struct ConnectRequest {
    std::string server_ip;
    std::vector<std::string> domains;
    std::vector<std::string> processes;
    ProxyProtocol protocol;
    std::uint16_t server_port = 0;
    bool smart_mode = false;
    VpnMode vpn_mode = VpnMode::Transparent;
};

// "transparent", "blacklist" or "whitelist", exactly; else
// Config "unknown vpn mode: {text}".
Result<VpnMode> parse_vpn_mode(std::string_view text);

// The protocol name (absent means "vless"), trimmed and ASCII-lower-cased: "vless",
// "hysteria2" or "hy2"; else Config "unsupported protocol {name}". Credentials the
// protocol does not use are dropped; a blank obfuscation password is dropped.
Result<ProxyProtocol> parse_protocol(std::optional<std::string> protocol,
                                     std::optional<std::string> uuid,
                                     std::optional<std::string> password,
                                     std::optional<std::string> obfs_password);

// The port text as a decimal u16 ("+" allowed, leading zeros allowed); else Config
// "invalid server_port {text}: {reason}".
Result<std::uint16_t> parse_server_port(std::string_view text);

// Checks the port, then the server address, then the protocol's credential, and
// assembles the request from the values as sent.
Result<ConnectRequest> build_connect_request(std::string server_ip, std::string_view server_port,
                                             VpnMode vpn_mode, std::vector<std::string> domains,
                                             std::vector<std::string> processes, bool smart_mode,
                                             ProxyProtocol protocol);

}  // namespace mirvak::vpn
