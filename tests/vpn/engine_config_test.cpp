#include "vpn/engine_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace mirvak::vpn {
namespace {

using Strings = std::vector<std::string>;
using nlohmann::ordered_json;

// Appears in the stored vless documents as well, so it can only be changed together with them.
const std::string kUuid = "0b5f2b1e-8c1a-4d7e-9a54-3f4e2c1d0a9b";

// Read in binary mode, so line ends are not translated before the exact comparison. A missing file
// is recorded as a failure, and the function still returns an empty text.
std::string read_fixture(const std::string& name) {
    std::ifstream file(std::string(MIRVAK_TEST_SOURCE_DIR) + "/tests/vpn/engine_config/" + name,
                       std::ios::binary);
    EXPECT_TRUE(file) << "missing fixture " << name;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Drops one final newline, which editors tend to add and the engine text does not have.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// Any JSON white space between tokens, i.e. outside string values.
bool has_space_outside_strings(std::string_view json) {
    bool in_string = false;
    bool escaped = false;
    for (const char c : json) {
        // An escaped quote must not end the string. In "a\" b" the backslash sets escaped, the
        // quote after it only clears it, and the space is still inside the string and not
        // reported.
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            return true;
        }
    }
    return false;
}

ConnectRequest request(VpnMode mode, bool smart, ProxyProtocol protocol, std::string server,
                       std::uint16_t port, Strings domains, Strings processes) {
    // The first four members are filled by position, so their order in ConnectRequest matters
    // here: server, domains, processes, protocol. The rest are set by name.
    ConnectRequest r{std::move(server), std::move(domains), std::move(processes),
                     std::move(protocol)};
    r.server_port = port;
    r.smart_mode = smart;
    r.vpn_mode = mode;
    return r;
}

TEST(EngineConfigGolden, EveryModeSmartModeAndProtocolMatchesItsDocument) {
    const ProxyProtocol vless = ProxyProtocol::Vless{kUuid};
    // The quote and the backslash force the writer to escape them, and the outer spaces show that
    // a password which is not blank is written untrimmed.
    const ProxyProtocol hy2 = ProxyProtocol::Hysteria2{"p\"w\\1", " ob fs "};
    const Strings some_domains{"youtube.com", "instagram.com", "youtube.com"};
    const Strings some_programs{"chrome.exe", "Telegram.exe"};
    // Has the extended-length prefix and Cyrillic letters; the u8 literal makes the path read them
    // as UTF-8 whatever the system's code page is.
    const std::filesystem::path windows_rules =
        u8R"(\\?\C:\Users\Пользователь\AppData\Roaming\mirvak-vpn\resources\mirvak-box\win\category-ru.json)";
    const std::filesystem::path unix_rules =
        "/opt/mirvak vpn/resources/mirvak-box/win/category-ru.json";
    const struct {
        const char* fixture;
        ConnectRequest request;
        std::filesystem::path rules;
        const char* level;
    } cases[] = {
        {"blacklist_vless.json",
         request(VpnMode::Blacklist, false, vless, "vpn.example.net", 443, some_domains,
                 some_programs),
         windows_rules, "debug"},
        // Smart mode changes nothing outside the transparent mode.
        {"blacklist_vless.json",
         request(VpnMode::Blacklist, true, vless, "vpn.example.net", 443, some_domains,
                 some_programs),
         windows_rules, "debug"},
        {"blacklist_hysteria2.json",
         request(VpnMode::Blacklist, false, hy2, "203.0.113.7", 8443, {}, {}), unix_rules, "info"},
        {"whitelist_vless.json",
         request(VpnMode::Whitelist, false, vless, "vpn.example.net", 443,
                 {"c.example", "a.example", "b.example"}, {}),
         windows_rules, "warn"},
        {"whitelist_hysteria2.json",
         request(VpnMode::Whitelist, false, hy2, "203.0.113.7", 8443, {"пример.рф"},
                 {"Steam.exe", " spaced name.exe "}),
         unix_rules, "trace"},
        {"whitelist_hysteria2.json",
         request(VpnMode::Whitelist, true, hy2, "203.0.113.7", 8443, {"пример.рф"},
                 {"Steam.exe", " spaced name.exe "}),
         unix_rules, "trace"},
        {"transparent_smart_vless.json",
         request(VpnMode::Transparent, true, vless, "vpn.example.net", 443, some_domains,
                 some_programs),
         windows_rules, "error"},
        {"transparent_smart_hysteria2.json",
         request(VpnMode::Transparent, true, hy2, "203.0.113.7", 8443, {}, {}), unix_rules,
         "debug"},
        {"transparent_vless.json",
         request(VpnMode::Transparent, false, vless, "vpn.example.net", 443, some_domains,
                 some_programs),
         windows_rules, "debug"},
        // A blank obfuscation password that reached the engine stage is still left out.
        {"transparent_hysteria2.json",
         request(VpnMode::Transparent, false, ProxyProtocol::Hysteria2{"hunter2", " \t "},
                 "2001:db8::7", 65535, some_domains, some_programs),
         windows_rules, "debug"},
    };
    for (const auto& c : cases) {
        // Two pairs of rows share a document and differ only in smart mode, so the trace has to
        // name it.
        SCOPED_TRACE(std::string(c.fixture) + (c.request.smart_mode ? " (smart on)" : ""));
        auto text = build_engine_config(c.request, c.rules, c.level);
        ASSERT_TRUE(text.ok()) << text.error().display();
        EXPECT_EQ(*text, read_fixture(c.fixture));
        EXPECT_FALSE(has_space_outside_strings(*text));
    }
}

TEST(EngineConfigObfs, PresentOnlyWithANonBlankPassword) {
    // A password of white space alone leaves the whole obfs object out, including the wide spaces
    // U+3000 and U+00A0. One visible character is enough to keep the text, with its spaces.
    const struct {
        std::optional<std::string> obfs;
        std::optional<std::string> written;
    } cases[] = {
        {std::nullopt, std::nullopt},   {"", std::nullopt},       {"    ", std::nullopt},
        {"\u3000\u00a0", std::nullopt}, {" s3cret ", " s3cret "}, {"\u3000x", "\u3000x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.obfs.value_or("(none)"));
        auto text =
            build_engine_config(request(VpnMode::Transparent, false,
                                        ProxyProtocol::Hysteria2{"pw", c.obfs}, "h", 1, {}, {}),
                                "rules.json", "debug");
        ASSERT_TRUE(text.ok());
        const auto proxy = ordered_json::parse(*text)["outbounds"][0];
        if (c.written) {
            ASSERT_TRUE(proxy.contains("obfs"));
            // Comparing the dumped text also fixes the order of the keys, type before password,
            // since ordered_json keeps the order in which they were added.
            EXPECT_EQ(proxy["obfs"].dump(),
                      ordered_json({{"type", "salamander"}, {"password", *c.written}}).dump());
        } else {
            EXPECT_FALSE(proxy.contains("obfs"));
        }
        EXPECT_EQ(proxy["password"], "pw");
    }
}

TEST(EngineConfigRuleSet, ExtendedLengthPrefixIsRemovedOnce) {
    // Only one prefix at the very start is removed: a doubled one leaves the second in place, and
    // the same characters later in the path stay. The prefix alone gives an empty text, while \\?
    // without its last backslash is no prefix and is kept.
    const struct {
        std::string path;
        std::string text;
    } cases[] = {
        {R"(\\?\C:\rules\category-ru.json)", R"(C:\rules\category-ru.json)"},
        {R"(\\?\\\?\C:\x)", R"(\\?\C:\x)"},
        {R"(\\?\)", ""},
        {R"(\\?)", R"(\\?)"},
        {R"(\\server\share\r.json)", R"(\\server\share\r.json)"},
        {R"(C:\\?\x)", R"(C:\\?\x)"},
        {"/usr/share/mirvak/category-ru.json", "/usr/share/mirvak/category-ru.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(rule_set_path_text(c.path), c.text);
        // Transparent mode with smart mode on, because the document then holds a rule set whose
        // path can be read back.
        auto text = build_engine_config(
            request(VpnMode::Transparent, true, ProxyProtocol::Vless{"u"}, "h", 1, {}, {}), c.path,
            "debug");
        ASSERT_TRUE(text.ok());
        // The writer escapes backslashes; reading the document back gives the text.
        EXPECT_EQ(ordered_json::parse(*text)["route"]["rule_set"][0]["path"], c.text);
    }
    // Runs only where paths are made of char, so not on Windows. There a path may hold any bytes,
    // and one that is not valid UTF-8 becomes U+FFFD instead of failing.
    if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
        EXPECT_EQ(rule_set_path_text(std::filesystem::path("/r/\xff.json")), "/r/\uFFFD.json");
    }
}

TEST(EngineConfigLists, EmptyListsGetPlaceholdersAndEntriesStayAsGiven) {
    // Filled by position, so a reordered member of EngineConfigParams would change what these
    // values mean.
    auto config = engine_config_from_params(EngineConfigParams{
        "h", {}, {}, "r.json", "debug", ProxyProtocol::Vless{"u"}, 1, false, VpnMode::Blacklist});
    ASSERT_EQ(config.route.rules.size(), 6u);
    // The two list rules are found by index, 4 for domains and 5 for programs; a rule added before
    // them shifts both. get_if gives null for another kind of rule, which the assertions catch
    // before the pointers are used.
    const auto* domains = std::get_if<RouteRule::DomainKeyword>(&config.route.rules[4].value);
    const auto* programs = std::get_if<RouteRule::ProcessName>(&config.route.rules[5].value);
    ASSERT_NE(domains, nullptr);
    ASSERT_NE(programs, nullptr);
    // An empty list still yields its rule, filled with one placeholder entry, so the number of
    // rules does not depend on what the user entered.
    EXPECT_EQ(domains->domain_keyword, Strings{std::string(kEmptyDomainListKeyword)});
    EXPECT_EQ(programs->process_name, Strings{"1.exe"});
    // In blacklist mode the listed domains go out directly and the remaining traffic ends at the
    // proxy.
    EXPECT_EQ(domains->outbound, "direct");
    EXPECT_EQ(config.route.final, "proxy");
    EXPECT_TRUE(config.route.rule_set.empty());
}

// Unlike a rule path, a domain with a broken byte is not repaired: the writer fails, and the
// failure comes back as a Json error that keeps its cause instead of as an exception.
TEST(EngineConfigWriter, TextThatIsNotUtf8IsAJsonError) {
    auto text = build_engine_config(
        request(VpnMode::Whitelist, false, ProxyProtocol::Vless{"u"}, "h", 1, {"bad\xff"}, {}),
        "r.json", "debug");
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().kind(), AppError::Kind::Json);
    EXPECT_EQ(text.error().code(), "json");
    ASSERT_NE(text.error().cause(), nullptr);
    EXPECT_NE(text.error().display().find("UTF-8"), std::string::npos) << text.error().display();
}

}  // namespace
}  // namespace mirvak::vpn
