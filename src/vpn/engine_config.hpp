#pragma once
// The engine's configuration: one connect request, the local rule-set file and the
// engine log level turned into the JSON document the engine reads on its standard
// input. Everything but the user's server, credentials, lists, mode, smart-mode
// switch, rule-set path and log level is fixed.
//
// Each record below is written as a JSON object with its members in declaration
// order; optional members are left out when absent. Variants carry their "type" first.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"
#include "vpn/connect_request.hpp"

namespace mirvak::vpn {

// Stands in for an empty domain list so that the list rule always has an entry;
// the reserved ".invalid" name never matches a real domain.
inline constexpr std::string_view kEmptyDomainListKeyword = "mirvak-no-domain.invalid";
// A public site that shows the visitor's address. Smart mode sends Russian sites
// direct; this one goes through the proxy so that users see the tunnel's address.
inline constexpr std::string_view kIpCheckSiteKeyword = "2ip.ru";
// Stands in for an empty program list.
inline constexpr std::string_view kEmptyProcessListName = "1.exe";

struct EngineConfigParams {
    std::string server;
    std::vector<std::string> domains;
    std::vector<std::string> processes;
    std::filesystem::path rule_set_path;
    std::string log_level;
    ProxyProtocol protocol;
    std::uint16_t server_port = 0;
    bool smart_mode = false;
    VpnMode vpn_mode = VpnMode::Transparent;
};

struct LogConfig {
    std::string level;
    bool timestamp = true;
};

struct DnsServer {
    struct Https {
        std::string tag;
        std::string server;
        std::optional<std::string> domain_resolver;
        std::optional<std::string> detour;
    };
    struct Udp {
        std::string tag;
        std::string server;
    };
    std::variant<Https, Udp> value;
};

// The DNS rules carry nothing: the route rules do all the steering.
struct DnsRule {};

struct DnsConfig {
    std::vector<DnsServer> servers;
    std::vector<DnsRule> rules;  // always written, always empty
    std::string final;
    std::string strategy;
};

struct RouteRule {
    struct Action {
        std::string action;
    };
    struct ProtocolAction {
        std::string protocol;
        std::string action;
    };
    struct ProtocolOutbound {
        std::string protocol;
        std::string outbound;
    };
    struct DomainKeyword {
        std::string outbound;
        std::vector<std::string> domain_keyword;
    };
    struct ProcessName {
        std::string outbound;
        std::vector<std::string> process_name;
    };
    struct RuleSet {
        std::string rule_set;
        std::string outbound;
    };
    std::variant<Action, ProtocolAction, ProtocolOutbound, DomainKeyword, ProcessName, RuleSet>
        value;
};

struct RuleSetEntry {
    std::string tag;
    std::string type;
    std::string format;
    std::string path;
};

struct RouteConfig {
    std::vector<RouteRule> rules;
    std::vector<RuleSetEntry> rule_set;  // written only when not empty
    std::string final;
    bool auto_detect_interface = true;
    std::string default_domain_resolver;
};

struct Inbound {
    struct Mixed {
        std::string tag;
        std::string listen;
        std::uint16_t listen_port = 0;
    };
    struct Tun {
        std::string tag;
        std::string interface_name;
        std::vector<std::string> address;
        std::uint32_t mtu = 0;
        bool auto_route = false;
        bool auto_redirect = false;
        bool strict_route = false;
        bool endpoint_independent_nat = false;
        std::string stack;
    };
    std::variant<Mixed, Tun> value;
};

struct TlsConfig {
    bool enabled = true;
    std::string server_name;
};

struct ObfsConfig {
    std::string type;
    std::string password;
};

struct Outbound {
    struct Vless {
        std::string tag;
        std::string server;
        std::uint16_t server_port = 0;
        std::string uuid;
        std::string flow;
        TlsConfig tls;
    };
    struct Hysteria2 {
        std::string tag;
        std::string server;
        std::uint16_t server_port = 0;
        std::optional<ObfsConfig> obfs;
        std::string password;
        TlsConfig tls;
    };
    struct Direct {
        std::string tag;
    };
    std::variant<Vless, Hysteria2, Direct> value;
};

struct EngineConfig {
    LogConfig log;
    DnsConfig dns;
    RouteConfig route;
    std::vector<Inbound> inbounds;
    std::vector<Outbound> outbounds;
};

void to_json(nlohmann::ordered_json& json, const LogConfig& value);
void to_json(nlohmann::ordered_json& json, const DnsServer& value);
void to_json(nlohmann::ordered_json& json, const DnsRule& value);
void to_json(nlohmann::ordered_json& json, const DnsConfig& value);
void to_json(nlohmann::ordered_json& json, const RouteRule& value);
void to_json(nlohmann::ordered_json& json, const RuleSetEntry& value);
void to_json(nlohmann::ordered_json& json, const RouteConfig& value);
void to_json(nlohmann::ordered_json& json, const Inbound& value);
void to_json(nlohmann::ordered_json& json, const TlsConfig& value);
void to_json(nlohmann::ordered_json& json, const ObfsConfig& value);
void to_json(nlohmann::ordered_json& json, const Outbound& value);
void to_json(nlohmann::ordered_json& json, const EngineConfig& value);

// The rule-set path as the engine gets it: UTF-8 (invalid parts as U+FFFD) without a
// leading extended-length prefix "\\?\", which the engine does not understand.
std::string rule_set_path_text(const std::filesystem::path& path);

// The configuration tree for one connect. Cannot fail.
EngineConfig engine_config_from_params(EngineConfigParams params);

// The configuration as compact JSON (no white space between tokens, UTF-8).
// Fails only when the JSON writer does (Json).
Result<std::string> build_engine_config(const ConnectRequest& request,
                                        std::filesystem::path rule_set_path,
                                        std::string_view log_level);

}  // namespace mirvak::vpn
