/*
 * Pins down how the texts of a connection form become a checked request. The parsers for port,
 * mode and protocol each give a value or a configuration error with an exact text, and
 * build_connect_request joins their results with the server and the lists. Parsing a protocol
 * accepts missing credentials and turns them into empty strings; only the build step refuses them.
 * Checks treat blank text as empty, but accepted values keep their spaces. The error texts are
 * compared in full, so rewording one breaks a test.
 */
#include "vpn/connect_request.hpp"

#include <gtest/gtest.h>

namespace mirvak::vpn {
namespace {

using Strings = std::vector<std::string>;

TEST(ConnectRequestPort, ParsesDecimalU16OrNamesTheReason) {
    // A row without a value must fail with the given text. 4294967739 is 2^32 + 443, so a parser
    // that wrapped around at 32 bits would wrongly return port 443. In 65536x the number is
    // already too large at the last digit, before the x is read; in 6553x the value still fits, so
    // the x is the first fault.
    const struct {
        const char* text;
        std::optional<std::uint16_t> value;
        const char* error;
    } cases[] = {
        {"443", 443, nullptr},
        {"+443", 443, nullptr},
        {"065535", 65535, nullptr},
        {"0", 0, nullptr},
        {"00000000000000000001", 1, nullptr},
        {"65536", {}, "Config: invalid server_port 65536: number too large to fit in target type"},
        {"4294967739",
         {},
         "Config: invalid server_port 4294967739: number too large to fit in target type"},
        {"", {}, "Config: invalid server_port : cannot parse integer from empty string"},
        {"+", {}, "Config: invalid server_port +: invalid digit found in string"},
        {"-1", {}, "Config: invalid server_port -1: invalid digit found in string"},
        {"-", {}, "Config: invalid server_port -: invalid digit found in string"},
        {" 1", {}, "Config: invalid server_port  1: invalid digit found in string"},
        {"1 ", {}, "Config: invalid server_port 1 : invalid digit found in string"},
        {"++1", {}, "Config: invalid server_port ++1: invalid digit found in string"},
        {"0x1F", {}, "Config: invalid server_port 0x1F: invalid digit found in string"},
        {"44３", {}, "Config: invalid server_port 44３: invalid digit found in string"},
        // The first fault from the left decides the reason.
        {"6553x", {}, "Config: invalid server_port 6553x: invalid digit found in string"},
        {"65536x",
         {},
         "Config: invalid server_port 65536x: number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        // The quotes make leading and trailing spaces visible in a failure message.
        SCOPED_TRACE(std::string("port text '") + c.text + "'");
        auto port = parse_server_port(c.text);
        if (c.value) {
            ASSERT_TRUE(port.ok()) << port.error().display();
            EXPECT_EQ(*port, *c.value);
        } else {
            ASSERT_FALSE(port.ok());
            EXPECT_EQ(port.error().kind(), AppError::Kind::Config);
            EXPECT_EQ(port.error().display(), c.error);
        }
    }
}

TEST(ConnectRequestMode, ExactPageTextsOnly) {
    EXPECT_EQ(*parse_vpn_mode("transparent"), VpnMode::Transparent);
    EXPECT_EQ(*parse_vpn_mode("blacklist"), VpnMode::Blacklist);
    EXPECT_EQ(*parse_vpn_mode("whitelist"), VpnMode::Whitelist);
    // Mode names are neither trimmed nor matched without regard to case, unlike the protocol names
    // below, and the error repeats the text exactly as given.
    for (const char* bad : {"Whitelist", " whitelist", "whitelist ", "", "direct"}) {
        SCOPED_TRACE(bad);
        auto mode = parse_vpn_mode(bad);
        ASSERT_FALSE(mode.ok());
        EXPECT_EQ(mode.error().display(), std::string("Config: unknown vpn mode: ") + bad);
    }
    // These names start with a capital, so they cannot be fed back into parse_vpn_mode, which
    // takes lower case only.
    EXPECT_EQ(vpn_mode_name(VpnMode::Transparent), "Transparent");
    EXPECT_EQ(vpn_mode_name(VpnMode::Blacklist), "Blacklist");
    EXPECT_EQ(vpn_mode_name(VpnMode::Whitelist), "Whitelist");
}

TEST(ConnectRequestProtocol, NamesPickTheProtocolAndItsCredentials) {
    using P = ProxyProtocol;
    const std::optional<std::string> none;
    // An absent name means vless, but an empty or blank one is an error. Names are trimmed and
    // lowered before matching, which also shows in the error: " SOCKS5 " is reported as socks5.
    // Credentials keep their spaces, except that a blank obfs becomes absent.
    const struct {
        std::optional<std::string> name;
        std::optional<std::string> uuid, password, obfs;
        std::optional<ProxyProtocol> expected;
        const char* error;
    } cases[] = {
        {none, "id-1", "pw", "ob", P::Vless{"id-1"}, nullptr},
        {"vless", none, "pw", none, P::Vless{""}, nullptr},
        {" VLess\t", " id ", none, none, P::Vless{" id "}, nullptr},
        {" HY2 ", "id", " pw ", " ob ", P::Hysteria2{" pw ", " ob "}, nullptr},
        {"hysteria2", none, none, none, P::Hysteria2{"", {}}, nullptr},
        {"hysteria2", none, "pw", "   ", P::Hysteria2{"pw", {}}, nullptr},
        {"hysteria2", none, "pw", "", P::Hysteria2{"pw", {}}, nullptr},
        // U+00A0 and U+3000 are white space too.
        {"\u00a0hy2\u3000", none, "pw", "\u00a0", P::Hysteria2{"pw", {}}, nullptr},
        {"", "id", none, none, {}, "Config: unsupported protocol "},
        {"  ", "id", none, none, {}, "Config: unsupported protocol "},
        {"socks", "id", none, none, {}, "Config: unsupported protocol socks"},
        {" SOCKS5 ", "id", none, none, {}, "Config: unsupported protocol socks5"},
        {"hysteria", none, "pw", none, {}, "Config: unsupported protocol hysteria"},
    };
    for (const auto& c : cases) {
        // Keeps the row without a name apart from the rows with an empty or blank one.
        SCOPED_TRACE(c.name ? "'" + *c.name + "'" : std::string("absent"));
        auto protocol = parse_protocol(c.name, c.uuid, c.password, c.obfs);
        if (c.expected) {
            ASSERT_TRUE(protocol.ok()) << protocol.error().display();
            EXPECT_EQ(*protocol, *c.expected);
        } else {
            ASSERT_FALSE(protocol.ok());
            EXPECT_EQ(protocol.error().kind(), AppError::Kind::Config);
            EXPECT_EQ(protocol.error().display(), c.error);
        }
    }
}

// Only the port is converted: "+0443" becomes 443. Spaces around the server, the repeated domain
// and the space after the program name must survive, so nothing may trim or merge them on the way.
TEST(ConnectRequestBuild, KeepsEveryValueAsSent) {
    auto request =
        build_connect_request(" 10.0.0.1 ", "+0443", VpnMode::Whitelist, {" a.com", "a.com"},
                              {"App.exe "}, true, ProxyProtocol::Hysteria2{" pw ", " ob "});
    ASSERT_TRUE(request.ok()) << request.error().display();
    EXPECT_EQ(request->server_ip, " 10.0.0.1 ");
    EXPECT_EQ(request->server_port, 443);
    EXPECT_EQ(request->vpn_mode, VpnMode::Whitelist);
    EXPECT_EQ(request->domains, (Strings{" a.com", "a.com"}));
    EXPECT_EQ(request->processes, (Strings{"App.exe "}));
    EXPECT_TRUE(request->smart_mode);
    EXPECT_EQ(request->protocol, (ProxyProtocol::Hysteria2{" pw ", " ob "}));
}

TEST(ConnectRequestBuild, ChecksPortThenServerThenCredential) {
    const ProxyProtocol good_vless = ProxyProtocol::Vless{"id"};
    // The rows pin the order of the checks: with a bad port, an empty server and an empty uuid
    // together, the port is reported. White space alone, including U+2003, counts as empty for the
    // server and the credentials.
    const struct {
        const char* server;
        const char* port;
        ProxyProtocol protocol;
        const char* error;
    } cases[] = {
        // Each row breaks everything from its first fault onwards: the first fault wins.
        {"", "x", ProxyProtocol::Vless{""},
         "Config: invalid server_port x: invalid digit found in string"},
        {" \t", "443", ProxyProtocol::Vless{""}, "Config: server_ip is empty"},
        {"", "443", ProxyProtocol::Hysteria2{"", {}}, "Config: server_ip is empty"},
        {"h", "443", ProxyProtocol::Vless{""}, "Config: vless uuid is empty"},
        {"h", "443", ProxyProtocol::Vless{" \n "}, "Config: vless uuid is empty"},
        {"h", "443", ProxyProtocol::Hysteria2{"", "ob"}, "Config: hysteria2 password is empty"},
        {"h", "443", ProxyProtocol::Hysteria2{"\u2003", {}}, "Config: hysteria2 password is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto request =
            build_connect_request(c.server, c.port, VpnMode::Blacklist, {}, {}, false, c.protocol);
        ASSERT_FALSE(request.ok());
        EXPECT_EQ(request.error().kind(), AppError::Kind::Config);
        EXPECT_EQ(request.error().display(), c.error);
    }
    // The smallest valid request: empty lists are allowed, so the failures above come from the
    // faults named in their rows.
    EXPECT_TRUE(
        build_connect_request("h", "1", VpnMode::Blacklist, {}, {}, false, good_vless).ok());
}

}  // namespace
}  // namespace mirvak::vpn
