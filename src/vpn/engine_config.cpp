/*
 * Builds the sing-box configuration in two steps: engine_config_from_params fills a tree of plain
 * records, and the to_json overloads turn that tree into ordered JSON. build_engine_config joins
 * the two and turns a JSON exception into an error. The sections refer to each other by tag, so a
 * server, outbound or rule set must carry the same tag as the rules that name it. The VPN mode
 * decides the last route rules and the final outbound; the protocol decides the first outbound. No
 * state is kept between calls.
 */
#include "vpn/engine_config.hpp"

#include <nlohmann/json.hpp>

#include "core/utf8.hpp"
#include "platform/path_text.hpp"

namespace mirvak::vpn {

namespace {

using nlohmann::ordered_json;

// Joins several lambdas into one object with all their call operators, so that std::visit picks
// the one for the alternative held. A new alternative in a variant without a lambda for it stops
// the build instead of being skipped at run time.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Tags shared between sections of the document.
constexpr const char* kProxyTag = "proxy";
// Names the Direct outbound, which is added last to the outbounds; route rules send traffic past
// the tunnel by this tag.
constexpr const char* kDirectTag = "direct";
// Both HTTPS servers and the route's default resolver point at the UDP server by this tag.
constexpr const char* kDnsResolverTag = "dns_resolver";
// Written in the RuleSet rule and in its RuleSetEntry; the rule finds its file through this match.
constexpr const char* kRuleSetTag = "category-ru";

}  // namespace

// The JSON library finds these overloads by argument type and applies them to nested records and
// to vector elements. ordered_json keeps keys in the order of assignment, so the order of the
// lines in each overload is the order in the document.
void to_json(ordered_json& json, const LogConfig& value) {
    json = ordered_json::object();
    json["level"] = value.level;
    json["timestamp"] = value.timestamp;
}

void to_json(ordered_json& json, const DnsServer& value) {
    json = ordered_json::object();
    std::visit(Overloaded{
                   [&](const DnsServer::Https& https) {
                       json["type"] = "https";
                       json["tag"] = https.tag;
                       json["server"] = https.server;
                       // An absent optional leaves its key out altogether; no null is written.
                       if (https.domain_resolver) {
                           json["domain_resolver"] = *https.domain_resolver;
                       }
                       if (https.detour) {
                           json["detour"] = *https.detour;
                       }
                   },
                   [&](const DnsServer::Udp& udp) {
                       json["type"] = "udp";
                       json["tag"] = udp.tag;
                       json["server"] = udp.server;
                   },
               },
               value.value);
}

// Needed although no rule is ever added: converting the rules vector does not compile without an
// overload for its element type. Assigning object() would make such a rule {} and not null.
void to_json(ordered_json& json, const DnsRule&) {
    json = ordered_json::object();
}

void to_json(ordered_json& json, const DnsConfig& value) {
    json = ordered_json::object();
    json["servers"] = value.servers;
    // An empty vector is written as [], so the key is present even with no rules.
    json["rules"] = value.rules;
    json["final"] = value.final;
    json["strategy"] = value.strategy;
}

void to_json(ordered_json& json, const RouteRule& value) {
    json = ordered_json::object();
    // Route rules carry no "type". The keys themselves say what is matched, and "action" or
    // "outbound" says what happens; the Action form matches on nothing and so applies to all
    // traffic that reaches it.
    std::visit(Overloaded{
                   [&](const RouteRule::Action& rule) { json["action"] = rule.action; },
                   [&](const RouteRule::ProtocolAction& rule) {
                       json["protocol"] = rule.protocol;
                       json["action"] = rule.action;
                   },
                   [&](const RouteRule::ProtocolOutbound& rule) {
                       json["protocol"] = rule.protocol;
                       json["outbound"] = rule.outbound;
                   },
                   [&](const RouteRule::DomainKeyword& rule) {
                       json["outbound"] = rule.outbound;
                       json["domain_keyword"] = rule.domain_keyword;
                   },
                   [&](const RouteRule::ProcessName& rule) {
                       json["outbound"] = rule.outbound;
                       json["process_name"] = rule.process_name;
                   },
                   [&](const RouteRule::RuleSet& rule) {
                       json["rule_set"] = rule.rule_set;
                       json["outbound"] = rule.outbound;
                   },
               },
               value.value);
}

void to_json(ordered_json& json, const RuleSetEntry& value) {
    json = ordered_json::object();
    json["tag"] = value.tag;
    json["type"] = value.type;
    json["format"] = value.format;
    json["path"] = value.path;
}

void to_json(ordered_json& json, const RouteConfig& value) {
    json = ordered_json::object();
    json["rules"] = value.rules;
    // Empty outside smart mode, where no rule refers to a rule set.
    if (!value.rule_set.empty()) {
        json["rule_set"] = value.rule_set;
    }
    json["final"] = value.final;
    json["auto_detect_interface"] = value.auto_detect_interface;
    json["default_domain_resolver"] = value.default_domain_resolver;
}

void to_json(ordered_json& json, const Inbound& value) {
    json = ordered_json::object();
    std::visit(Overloaded{
                   [&](const Inbound::Mixed& mixed) {
                       json["type"] = "mixed";
                       json["tag"] = mixed.tag;
                       json["listen"] = mixed.listen;
                       json["listen_port"] = mixed.listen_port;
                   },
                   [&](const Inbound::Tun& tun) {
                       json["type"] = "tun";
                       json["tag"] = tun.tag;
                       json["interface_name"] = tun.interface_name;
                       json["address"] = tun.address;
                       json["mtu"] = tun.mtu;
                       json["auto_route"] = tun.auto_route;
                       json["auto_redirect"] = tun.auto_redirect;
                       json["strict_route"] = tun.strict_route;
                       json["endpoint_independent_nat"] = tun.endpoint_independent_nat;
                       json["stack"] = tun.stack;
                   },
               },
               value.value);
}

void to_json(ordered_json& json, const TlsConfig& value) {
    json = ordered_json::object();
    json["enabled"] = value.enabled;
    json["server_name"] = value.server_name;
}

void to_json(ordered_json& json, const ObfsConfig& value) {
    json = ordered_json::object();
    json["type"] = value.type;
    json["password"] = value.password;
}

void to_json(ordered_json& json, const Outbound& value) {
    json = ordered_json::object();
    std::visit(Overloaded{
                   [&](const Outbound::Vless& vless) {
                       json["type"] = "vless";
                       json["tag"] = vless.tag;
                       json["server"] = vless.server;
                       json["server_port"] = vless.server_port;
                       json["uuid"] = vless.uuid;
                       json["flow"] = vless.flow;
                       json["tls"] = vless.tls;
                   },
                   [&](const Outbound::Hysteria2& hy2) {
                       json["type"] = "hysteria2";
                       json["tag"] = hy2.tag;
                       json["server"] = hy2.server;
                       json["server_port"] = hy2.server_port;
                       if (hy2.obfs) {
                           json["obfs"] = *hy2.obfs;
                       }
                       json["password"] = hy2.password;
                       json["tls"] = hy2.tls;
                   },
                   [&](const Outbound::Direct& direct) {
                       json["type"] = "direct";
                       json["tag"] = direct.tag;
                   },
               },
               value.value);
}

// The overloads above do the work here: each assignment converts a whole section, down to the
// variants inside its lists.
void to_json(ordered_json& json, const EngineConfig& value) {
    json = ordered_json::object();
    json["log"] = value.log;
    json["dns"] = value.dns;
    json["route"] = value.route;
    json["inbounds"] = value.inbounds;
    json["outbounds"] = value.outbounds;
}

std::string rule_set_path_text(const std::filesystem::path& path) {
    std::string text = platform::path_text_lossy(path);
    // The raw literal holds four characters: two backslashes, a question mark and a backslash.
    // \\?\C:\app\rules.json becomes C:\app\rules.json; a path without the prefix is returned as it
    // is.
    constexpr std::string_view kExtendedLengthPrefix = R"(\\?\)";
    if (text.starts_with(kExtendedLengthPrefix)) {
        text.erase(0, kExtendedLengthPrefix.size());
    }
    return text;
}

// Takes the parameters by value so that lists and credentials can be moved into the tree. The
// server address is copied instead, because it is used more than once.
EngineConfig engine_config_from_params(EngineConfigParams params) {
    EngineConfig config;
    config.log = LogConfig{std::move(params.log_level), true};

    // The Https fields are tag, server, domain resolver and detour, in that order. The first
    // server is reached through the proxy outbound; the second has no detour, so that key is left
    // out.
    config.dns.servers = {
        {DnsServer::Https{"dns_proxy", "8.8.4.4", kDnsResolverTag, kProxyTag}},
        {DnsServer::Https{"dns_direct", "8.8.8.8", kDnsResolverTag, std::nullopt}},
        {DnsServer::Udp{kDnsResolverTag, "223.5.5.5"}},
    };
    config.dns.final = "dns_direct";
    config.dns.strategy = "ipv4_only";

    if (params.domains.empty()) {
        params.domains.emplace_back(kEmptyDomainListKeyword);
    }
    if (params.processes.empty()) {
        params.processes.emplace_back(kEmptyProcessListName);
    }

    auto& route = config.route;
    // sing-box tries route rules in order. "sniff" comes first because the protocol rules after it
    // need the protocol it detects, and matching goes on after it. These rules stand before those
    // of the mode, so they win: a whitelist that names qbt.exe still leaves that program on the
    // direct outbound.
    route.rules = {
        {RouteRule::Action{"sniff"}},
        {RouteRule::ProtocolAction{"dns", "hijack-dns"}},
        {RouteRule::ProtocolOutbound{"bittorrent", kDirectTag}},
        {RouteRule::ProcessName{kDirectTag,
                                {"qbittorrent.exe", "transmission-daemon.exe", "deluge.exe",
                                 "utorrent.exe", "qbt.exe"}}},
    };
    switch (params.vpn_mode) {
        case VpnMode::Blacklist:
        case VpnMode::Whitelist: {
            // Blacklisted entries bypass the tunnel; whitelisted ones are the only
            // traffic that uses it.
            const bool blacklist = params.vpn_mode == VpnMode::Blacklist;
            // The listed entries and everything else get opposite outbounds. With the domain
            // "bank", a blacklist writes bank to direct and final to proxy; a whitelist writes
            // bank to proxy and final to direct. Domains and programs are separate rules, so
            // matching either one is enough.
            const char* listed = blacklist ? kDirectTag : kProxyTag;
            route.rules.push_back({RouteRule::DomainKeyword{listed, std::move(params.domains)}});
            route.rules.push_back({RouteRule::ProcessName{listed, std::move(params.processes)}});
            route.final = blacklist ? kProxyTag : kDirectTag;
            break;
        }
        case VpnMode::Transparent:
            // Smart mode counts in Transparent mode alone; the list modes ignore it. The keyword
            // rule must stay ahead of the rule set: if the rule set also covers that site, the
            // first match still sends it through the proxy.
            if (params.smart_mode) {
                route.rules.push_back(
                    {RouteRule::DomainKeyword{kProxyTag, {std::string(kIpCheckSiteKeyword)}}});
                route.rules.push_back({RouteRule::RuleSet{kRuleSetTag, kDirectTag}});
                // "local" and "source" tell the engine to read a rule-set file in JSON form from
                // this path.
                route.rule_set.push_back(
                    {kRuleSetTag, "local", "source", rule_set_path_text(params.rule_set_path)});
            }
            // Traffic that no earlier rule claimed goes through the tunnel, with or without smart
            // mode.
            route.final = kProxyTag;
            break;
    }
    route.auto_detect_interface = true;
    route.default_domain_resolver = kDnsResolverTag;

    // The Mixed inbound listens on the loopback address, so other machines cannot reach it. In the
    // Tun record the four bare booleans are auto_route, auto_redirect, strict_route and
    // endpoint_independent_nat, in that order. Its interface name has to go on matching kTunName,
    // which the manager looks for among the adapters to decide that the tunnel is up.
    config.inbounds = {
        {Inbound::Mixed{"mixed-in", "127.0.0.1", 2080}},
        {Inbound::Tun{
            "tun-in", "mirvak-tun", {"172.19.0.1/28"}, 9000, true, false, false, true, "gvisor"}},
    };

    // The server address doubles as the TLS server name, for either protocol.
    TlsConfig tls{true, params.server};
    std::visit(Overloaded{
                   [&](ProxyProtocol::Vless& vless) {
                       config.outbounds.push_back(
                           {Outbound::Vless{kProxyTag, params.server, params.server_port,
                                            std::move(vless.uuid), "xtls-rprx-vision", tls}});
                   },
                   [&](ProxyProtocol::Hysteria2& hy2) {
                       std::optional<ObfsConfig> obfs;
                       // parse_protocol already drops a blank password, but a ProxyProtocol can
                       // also be built directly, so the check is made again before an obfs section
                       // is written.
                       if (hy2.obfs_password && !is_blank(*hy2.obfs_password)) {
                           obfs = ObfsConfig{"salamander", std::move(*hy2.obfs_password)};
                       }
                       config.outbounds.push_back(
                           {Outbound::Hysteria2{kProxyTag, params.server, params.server_port,
                                                std::move(obfs), std::move(hy2.password), tls}});
                   },
               },
               params.protocol.value);
    // Added for either protocol, since the fixed rules name the direct outbound in each mode.
    config.outbounds.push_back({Outbound::Direct{kDirectTag}});
    return config;
}

Result<std::string> build_engine_config(const ConnectRequest& request,
                                        std::filesystem::path rule_set_path,
                                        std::string_view log_level) {
    // Filled by position, so the order must follow EngineConfigParams. Domains and processes have
    // the same type: swapping them would compile and steer the wrong traffic.
    EngineConfigParams params{request.server_ip,        request.domains,        request.processes,
                              std::move(rule_set_path), std::string(log_level), request.protocol,
                              request.server_port,      request.smart_mode,     request.vpn_mode};
    try {
        // The assignment runs the whole to_json chain, and dump() throws on a string that is not
        // valid UTF-8, such as a server address with a stray 0xFF byte. Both steps stay inside the
        // try so that either failure comes back as a Json error.
        const ordered_json document = engine_config_from_params(std::move(params));
        return document.dump();
    } catch (const nlohmann::json::exception& e) {
        return fail(AppError::json(JsonError(e.what())));
    }
}

}  // namespace mirvak::vpn
