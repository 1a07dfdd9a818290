#pragma once
// Talking to the update service: the base domain from "conf.json", the status
// texts, sending a scrambled request and reading a reply body as text.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/https_client.hpp"
#include "updater/settings.hpp"

namespace mirvak::updater {

platform::HttpsOptions https_options(const Settings& settings);

// Fetches "conf.json" with a client of its own and returns its `current`.
boost::asio::awaitable<Result<std::string, std::string>> get_base_domain(const Settings& settings);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(int code);

// POSTs the text, scrambled with the key, to the service address and resumes
// once the reply's head has arrived; fails with "Failed to encrypt data: ..."
// or "Failed to send JSON: ...".
boost::asio::awaitable<Result<std::unique_ptr<platform::HttpsResponse>, std::string>>
post_scrambled(platform::HttpsClient& client, const std::string& url, std::string_view plaintext,
               std::string_view key_hex);

// Reads the whole body (at most kServiceReplyLimits.max_bytes, file_list.hpp) and decodes it
// by its Content-Type and byte-order mark.
boost::asio::awaitable<Result<std::string, std::string>> read_body_text(
    platform::HttpsResponse& response);

}  // namespace mirvak::updater
