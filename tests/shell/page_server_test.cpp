#include "shell/page_server.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "shell/assets.hpp"

namespace mirvak::shell {
namespace {

struct Response {
    long status = 0;
    std::string type;
    std::string body;
};

Response request(const std::string& url, const char* method = "GET") {
    Response response;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
        char* type = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
        response.type = type ? type : "";
    }
    curl_easy_cleanup(curl);
    return response;
}

TEST(PageServer, AnswersFromTheTableOverLoopback) {
    auto server = PageServer::start(embedded_assets(), 0);
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string origin = (*server)->origin();
    EXPECT_EQ(origin.rfind("http://127.0.0.1:", 0), 0u);

    struct Case {
        const char* path;
        const char* method;
        long status;
        const char* type;
        const char* key;  // whose body must come back
    };
    const Case cases[] = {
        {"/loader", "GET", 200, "text/html", "/loader/index.html"},
        {"/img/countries/zz.png", "GET", 200, "text/html", "/index.html"},
        {"/img/countries/de.png", "GET", 200, "image/png", "/img/countries/de.png"},
        {"/docs/read%20me.txt", "GET", 200, "text/plain", "/docs/read me.txt"},
        {"/_nuxt/builds/latest.json?1781170490572", "GET", 200, "application/json",
         "/_nuxt/builds/latest.json"},
        {"/loader", "POST", 405, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const Response response = request(origin + c.path, c.method);
        EXPECT_EQ(response.status, c.status);
        if (c.key != nullptr) {
            EXPECT_EQ(response.type, c.type);
            EXPECT_EQ(response.body, serve_asset(embedded_assets(), c.key)->body);
        }
    }
}

TEST(PageServer, APortInUseIsAnErrorNamingIt) {
    auto first = PageServer::start(embedded_assets(), 0);
    ASSERT_TRUE(first.ok());
    const auto port = (*first)->port();
    auto second = PageServer::start(embedded_assets(), port);
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.error().find("bind 127.0.0.1:" + std::to_string(port)), std::string::npos);
}

TEST(PageServer, PortIsStablePerUserAndProfile) {
    EXPECT_EQ(page_port_for(1000, "/home/a/.local/share/x"),
              page_port_for(1000, "/home/a/.local/share/x"));
    for (unsigned uid : {0u, 1000u, 65534u}) {
        const auto port = page_port_for(uid, "/p");
        EXPECT_GE(port, 20000);
        EXPECT_LT(port, 32000);
    }
    EXPECT_NE(page_port_for(1000, "/p"), page_port_for(1001, "/p"));
}

}  // namespace
}  // namespace mirvak::shell
