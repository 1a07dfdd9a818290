/*
 * Carries the HTTPS traffic of an update and hands failures back as text in a Result.
 * get_base_domain stands alone: it makes its own client, fetches the configuration document and
 * takes one string out of it. The other exchange has two steps: post_scrambled encrypts and sends
 * over the caller's client, then read_body_text reads the body of the response that came back.
 * Both body reads share the limit in kServiceReplyLimits. No function here tests the HTTP status;
 * status_text only puts a code into words.
 */
#include "updater/exchange.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "core/bounded_json.hpp"
#include "updater/body_text.hpp"
#include "updater/file_list.hpp"
#include "updater/scramble.hpp"

namespace mirvak::updater {

namespace asio = boost::asio;

namespace {

// The phrases come from this table, not from the server's reply. They are string literals, so the
// returned view stays valid after the call. A code without a case, such as 306, falls to the
// placeholder.
std::string_view reason_phrase(int code) {
    switch (code) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "<unknown status code>";
    }
}

}  // namespace

// Takes only the extra CA file from the settings; the other options keep their defaults.
platform::HttpsOptions https_options(const Settings& settings) {
    platform::HttpsOptions options;
    options.extra_ca_file = settings.extra_ca_file;
    return options;
}

std::string status_text(int code) {
    return fmt::format("{} {}", code, reason_phrase(code));
}

// The status is not tested here, so a caller that cares about it has to look at the returned
// response. The parameters are references and views, which the coroutine does not copy: what they
// refer to must stay alive until the await has finished.
asio::awaitable<Result<std::unique_ptr<platform::HttpsResponse>, std::string>> post_scrambled(
    platform::HttpsClient& client, const std::string& url, std::string_view plaintext,
    std::string_view key_hex) {
    // Encryption comes first, so when it fails nothing has been sent.
    auto scrambled = encrypt_data(plaintext, key_hex);
    if (!scrambled) {
        co_return fail("Failed to encrypt data: " + scrambled.error());
    }

    platform::HttpsRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = encrypted_body(*scrambled);
    auto response = co_await client.send(request);
    if (!response) {
        co_return fail("Failed to send JSON: " + response.error());
    }
    // A unique_ptr cannot be copied, so it is moved out of the result; the caller then owns the
    // response and can read its body.
    co_return std::move(response).value();
}

// The response is only borrowed and has to outlive the await. A read failure is passed on as it
// is, without a prefix like the ones post_scrambled adds.
asio::awaitable<Result<std::string, std::string>> read_body_text(
    platform::HttpsResponse& response) {
    auto body = co_await response.read_all(kServiceReplyLimits.max_bytes);
    if (!body) {
        co_return fail(std::move(body).error());
    }
    co_return decode_body_text(response.head().header("content-type"), *body);
}

asio::awaitable<Result<std::string, std::string>> get_base_domain(const Settings& settings) {
    // Declared ahead of the response, the client is destroyed after it and is still there while
    // the body is read.
    platform::HttpsClient client(https_options(settings));
    platform::HttpsRequest request;
    request.url = conf_json_url(settings);
    auto response = co_await client.send(request);
    if (!response) {
        co_return fail(std::move(response).error());
    }
    // The status is not looked at: a JSON body with `current` counts whatever it is.
    auto body = co_await (*response)->read_all(kServiceReplyLimits.max_bytes);
    if (!body) {
        co_return fail(std::move(body).error());
    }
    // Runs on the raw text before the parser does, so a document over the limits is turned down
    // before a tree is built from it.
    if (auto bounded = check_json_bounds(*body, "conf.json", kServiceReplyLimits); !bounded) {
        co_return fail(std::move(bounded).error());
    }

    // One text for two failures: a leading byte-order mark and a body the parser rejects.
    static constexpr std::string_view kUndecodable = "error decoding response body";
    // Taken as UTF-8 as it came: a byte-order mark makes it something other than JSON.
    if (std::string_view(*body).substr(0, 3) == "\xEF\xBB\xBF") {
        // The JSON library skips a leading UTF-8 mark by itself, so without this exit such a body
        // would be parsed and accepted.
        co_return fail(std::string(kUndecodable));
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(*body);
    } catch (const nlohmann::json::exception&) {
        co_return fail(std::string(kUndecodable));
    }
    if (!document.is_object()) {
        co_return fail(std::string("Missing 'current' field in conf.json"));
    }
    const auto current = document.find("current");
    // The end test must come first, since the iterator may not be dereferenced there. A null or a
    // number under the key counts as missing, but an empty string passes and is returned.
    if (current == document.end() || !current->is_string()) {
        co_return fail(std::string("Missing 'current' field in conf.json"));
    }
    co_return current->get<std::string>();
}

}  // namespace mirvak::updater
