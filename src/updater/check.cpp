/*
 * Builds the manifest, posts it and pairs the reply with that same manifest for the caller.
 * run_update_check drives the sequence and send_check_request does the network part; the first
 * failing step ends the check with its message, except for an unreadable reply body.
 */
#include "updater/check.hpp"

#include "updater/exchange.hpp"

namespace mirvak::updater {

namespace asio = boost::asio;

// Both arguments are references used after suspension points, so the caller must keep them alive
// until the awaited result arrives.
asio::awaitable<Result<std::string, std::string>> send_check_request(const Manifest& manifest,
                                                                     const Settings& settings) {
    auto base_domain = co_await get_base_domain(settings);
    if (!base_domain) {
        co_return fail("Failed to get base domain: " + base_domain.error());
    }

    platform::HttpsClient client(https_options(settings));
    const std::string url = service_url(settings, *base_domain, "/bundles/check");
    std::string plaintext;
    write_manifest_compact(manifest, plaintext);
    auto response = co_await post_scrambled(client, url, plaintext, settings.key_hex);
    if (!response) {
        co_return fail(std::move(response).error());
    }
    const int status = (*response)->head().status;
    if (status < 200 || status > 299) {
        co_return fail("Server responded with status: " + status_text(status));
    }
    auto text = co_await read_body_text(**response);
    if (!text) {
        // This is a success value, so run_update_check passes the text on as updateInfo.
        co_return std::string("Unknown error");
    }
    co_return std::move(*text);
}

asio::awaitable<Result<nlohmann::json, std::string>> run_update_check(
    const ExecutablePath& executable_path) {
    auto manifest = co_await build_client_manifest(executable_path);
    if (!manifest) {
        co_return fail(std::move(manifest).error());
    }
    // A local held across the await, which keeps the reference given to send_check_request valid.
    const Settings current = settings();
    auto reply = co_await send_check_request(*manifest, current);
    if (!reply) {
        co_return fail(std::move(reply).error());
    }
    co_return nlohmann::json{{"updateInfo", std::move(*reply)},
                             {"clientManifest", to_json(*manifest)}};
}

}  // namespace mirvak::updater
