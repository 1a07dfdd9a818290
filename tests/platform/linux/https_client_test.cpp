#include "platform/https_client.hpp"

#include <gtest/gtest.h>

#include "support/update_stand_in.hpp"

namespace mirvak::platform {
namespace {

using testing::fetch;

class HttpsClientTest : public ::testing::Test {
protected:
    testing::UpdateStandIn service;
    HttpsOptions trusting() const {
        HttpsOptions options;
        options.extra_ca_file = (testing::TestPki::get().dir / "ca.pem").string();
        return options;
    }
    std::string url(std::string_view host) const {
        return "https://" + std::string(host) + ":" + std::to_string(service.port()) +
               "/mrvk/conf.json";
    }
};

TEST_F(HttpsClientTest, CertificatesAreAlwaysVerified) {
    auto trusted = fetch(trusting(), url("storage.localhost"));
    ASSERT_TRUE(trusted.ok()) << trusted.error();
    EXPECT_EQ(trusted->status, 200);
    EXPECT_EQ(trusted->header("CONTENT-TYPE"), "application/json");

    // Not signed by a trusted authority.
    auto untrusted = fetch(HttpsOptions{}, url("storage.localhost"));
    ASSERT_FALSE(untrusted.ok());
    EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();

    // Signed, but for other names.
    auto wrong_name = fetch(trusting(), url("elsewhere.localhost"));
    ASSERT_FALSE(wrong_name.ok());
    EXPECT_NE(wrong_name.error().find("elsewhere.localhost"), std::string::npos)
        << wrong_name.error();
}

// A server that answers nothing is given up after the stall limit, so an
// update check cannot hang the loader for ever; one that keeps sending is not.
TEST_F(HttpsClientTest, StalledRepliesAreGivenUpButSlowOnesAreNot) {
    HttpsOptions options = trusting();
    options.stall_limit = std::chrono::seconds(1);
    service.set_behaviour({{"conf", {{"delay", 4}}}});
    auto stalled = fetch(options, url("storage.localhost"));
    ASSERT_FALSE(stalled.ok());
    EXPECT_NE(stalled.error().find("too slow"), std::string::npos) << stalled.error();

    service.set_behaviour({{"conf", {{"body", std::string(300, 'x')}, {"chunk", 1}}}});
    auto slow = fetch(options, url("storage.localhost"));  // about 3 s, a byte every 10 ms
    EXPECT_TRUE(slow.ok()) << slow.error();
}

TEST(HttpsHeadTest, ContentLengthOnlyWhenExact) {
    const struct {
        const char* value;
        std::optional<std::uint64_t> length;
    } cases[] = {
        {"1000", 1000}, {"0", 0}, {"", std::nullopt}, {"12a", std::nullopt}, {"-1", std::nullopt}};
    for (const auto& c : cases) {
        HttpsHead head;
        head.headers = {{"Content-Length", c.value}};
        EXPECT_EQ(head.content_length(), c.length) << c.value;
    }
    EXPECT_EQ(HttpsHead{}.content_length(), std::nullopt);
}

}  // namespace
}  // namespace mirvak::platform
