/*
 * Pins the exact text that stands in for secrets when a configuration is logged. The first tests
 * cover the parts: the mask of one secret, and the secrets a protocol holds. The later ones pass
 * secrets and a configuration text to config_for_log and compare or search the result.
 */
#include "vpn/masking.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace mirvak::vpn {
namespace {

TEST(MaskSecret, ShowsAtMostFourCharactersEachEnd) {
    struct Case {
        std::string secret;
        std::string mask;
    };
    // Up to eight characters become one star each; from nine on, the first and last four stay
    // around an ellipsis. "пароль12" is 14 bytes but eight characters, so it gets eight stars.
    const Case cases[] = {
        {"", ""},
        {"a", "*"},
        {"12345678", "********"},
        {"123456789",
         "1234\u2026"
         "6789"},
        {"0b5c6a0e-1111-4c3e-9d2b-7a6f5e4d3c2b",
         "0b5c\u2026"
         "3c2b"},
        // Characters, not bytes.
        {"пароль12", "********"},
        {"пароль123",
         "паро\u2026"
         "ь123"},
        {"😀😀😀😀x😀😀😀😀", "😀😀😀😀\u2026😀😀😀😀"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secret);
        EXPECT_EQ(mask_secret(c.secret), c.mask);
    }
    EXPECT_EQ(mask_secrets({"abc", "123456789"}), (std::vector<std::string>{"***", "1234…6789"}));
}

TEST(ConnectionSecrets, InTheProtocolsOrder) {
    EXPECT_EQ(connection_secrets(ProxyProtocol(ProxyProtocol::Vless{"id"})),
              std::vector<std::string>{"id"});
    // An absent second value adds no entry, not even an empty one.
    EXPECT_EQ(connection_secrets(ProxyProtocol(ProxyProtocol::Hysteria2{"pw", std::nullopt})),
              std::vector<std::string>{"pw"});
    EXPECT_EQ(connection_secrets(ProxyProtocol(ProxyProtocol::Hysteria2{"pw", "obfs"})),
              (std::vector<std::string>{"pw", "obfs"}));
}

TEST(ConfigForLog, SortsMembersAndIndentsByTwo) {
    // Names sort by byte value, so "Mid" comes before "alpha" although it is given last.
    EXPECT_EQ(config_for_log(R"({"zeta":1,"alpha":{"b":[1,2],"a":"x"},"Mid":true})", {}),
              "{\n"
              "  \"Mid\": true,\n"
              "  \"alpha\": {\n"
              "    \"a\": \"x\",\n"
              "    \"b\": [\n"
              "      1,\n"
              "      2\n"
              "    ]\n"
              "  },\n"
              "  \"zeta\": 1\n"
              "}");
}

TEST(ConfigForLog, MasksEverySecretPlainAndEscaped) {
    const std::string uuid = "0b5c6a0e-1111-4c3e-9d2b-7a6f5e4d3c2b";
    const std::string tricky = "pa\"ss\\word/1\n2";  // escaped in JSON text
    const nlohmann::json config = {
        {"outbounds", {{{"uuid", uuid}, {"password", tricky}, {"tag", "proxy"}}}},
        {"note", "server " + uuid + " again"},
    };
    // An empty secret matches at every position and three spaces match indentation, yet the names
    // and masks searched for below must come out intact.
    const std::string logged = config_for_log(config.dump(), {uuid, tricky, "   ", ""});
    EXPECT_EQ(logged.find(uuid), std::string::npos) << logged;
    EXPECT_EQ(logged.find("pa\\\"ss"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("word/1"), std::string::npos) << logged;
    std::size_t masks = 0;
    for (std::size_t at = 0; (at = logged.find("0b5c\u2026"
                                               "3c2b",
                                               at)) != std::string::npos;
         ++at) {
        ++masks;
    }
    EXPECT_EQ(masks, 2u);
    // The mask is cut from the raw secret, not its escaped form: the last four characters are a
    // slash, 1, a line feed and 2.
    EXPECT_NE(logged.find("\"password\": \"pa\"s\u2026/1\n2\""), std::string::npos) << logged;
    // Members in name order.
    EXPECT_LT(logged.find("\"note\""), logged.find("\"outbounds\""));
    EXPECT_LT(logged.find("\"password\""), logged.find("\"tag\""));
}

TEST(ConfigForLog, TextThatIsNotJsonIsMaskedAsItStands) {
    // Text that fails to parse keeps its layout; only the secret inside it changes.
    EXPECT_EQ(config_for_log("not json: secret-value-1", {"secret-value-1"}),
              "not json: secr\u2026"
              "ue-1");
    // A short secret masks every matching piece.
    EXPECT_EQ(config_for_log("abcabc", {"b"}), "a*ca*c");
}

}  // namespace
}  // namespace mirvak::vpn
