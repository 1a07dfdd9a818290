/*
 * Turns loose strings into a typed ConnectRequest, or stops at the first bad value with a Config
 * error. The mode and the protocol are parsed on their own and handed to build_connect_request,
 * which parses the port itself. A missing credential passes parse_protocol as an empty string and
 * is refused only in build_connect_request, so both steps are needed for a usable request.
 */
#include "vpn/connect_request.hpp"

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace mirvak::vpn {

std::string_view vpn_mode_name(VpnMode mode) {
    switch (mode) {
        case VpnMode::Transparent:
            return "Transparent";
        case VpnMode::Blacklist:
            return "Blacklist";
        case VpnMode::Whitelist:
            return "Whitelist";
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // when a mode is added.
    return "Transparent";
}

// Case matters here, so the output of vpn_mode_name does not parse back: "Blacklist" is refused.
Result<VpnMode> parse_vpn_mode(std::string_view text) {
    if (text == "transparent") {
        return VpnMode::Transparent;
    }
    if (text == "blacklist") {
        return VpnMode::Blacklist;
    }
    if (text == "whitelist") {
        return VpnMode::Whitelist;
    }
    return fail(AppError::config(fmt::format("unknown vpn mode: {}", text)));
}

Result<ProxyProtocol> parse_protocol(std::optional<std::string> protocol,
                                     std::optional<std::string> uuid,
                                     std::optional<std::string> password,
                                     std::optional<std::string> obfs_password) {
    const std::string name =
        protocol ? ascii_lower(trim_unicode_space(*protocol)) : std::string("vless");
    if (name == "vless") {
        return ProxyProtocol(ProxyProtocol::Vless{uuid ? std::move(*uuid) : std::string()});
    }
    if (name == "hysteria2" || name == "hy2") {
        // A password of spaces becomes nullopt, so the engine configuration gets no obfs section.
        if (obfs_password && is_blank(*obfs_password)) {
            obfs_password.reset();
        }
        return ProxyProtocol(ProxyProtocol::Hysteria2{
            password ? std::move(*password) : std::string(), std::move(obfs_password)});
    }
    return fail(AppError::config(fmt::format("unsupported protocol {}", name)));
}

Result<std::uint16_t> parse_server_port(std::string_view text) {
    const auto invalid = [&](std::string_view reason) {
        return fail(AppError::config(fmt::format("invalid server_port {}: {}", text, reason)));
    };
    if (text.empty()) {
        return invalid("cannot parse integer from empty string");
    }
    // The sign is cut from a second view, so the error still quotes the text as sent.
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty()) {
            return invalid("invalid digit found in string");
        }
    }
    // Left to right, the first fault decides the reason: "7000x" is a bad digit,
    // "70000x" already too large.
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return invalid("invalid digit found in string");
        }
        // Checking after each digit keeps value at 65535 or less before the multiplication, and so
        // at 655359 or less after it, far inside 32 bits. "65536" grows 6, 65, 655, 6553, 65536
        // and fails on its last digit; "0" passes as port 0.
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 0xFFFF) {
            return invalid("number too large to fit in target type");
        }
    }
    return static_cast<std::uint16_t>(value);
}

Result<ConnectRequest> build_connect_request(std::string server_ip, std::string_view server_port,
                                             VpnMode vpn_mode, std::vector<std::string> domains,
                                             std::vector<std::string> processes, bool smart_mode,
                                             ProxyProtocol protocol) {
    auto port = parse_server_port(server_port);
    if (!port) {
        return fail(std::move(port).error());
    }
    if (is_blank(server_ip)) {
        return fail(AppError::config("server_ip is empty"));
    }
    // vless() and hysteria2() give null for the other alternative, so just the chosen protocol's
    // credential is checked.
    if (const auto* vless = protocol.vless(); vless != nullptr && is_blank(vless->uuid)) {
        return fail(AppError::config("vless uuid is empty"));
    }
    if (const auto* hy2 = protocol.hysteria2(); hy2 != nullptr && is_blank(hy2->password)) {
        return fail(AppError::config("hysteria2 password is empty"));
    }
    // ProxyProtocol has no default constructor, so the request is built from its first four
    // members; the texts are moved only after the checks that read them.
    ConnectRequest request{std::move(server_ip), std::move(domains), std::move(processes),
                           std::move(protocol)};
    request.server_port = *port;
    request.smart_mode = smart_mode;
    request.vpn_mode = vpn_mode;
    return request;
}

}  // namespace mirvak::vpn
