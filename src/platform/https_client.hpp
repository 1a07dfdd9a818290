#pragma once
// An HTTPS client for the updater: one request at a time per call, reply headers
// first, then the body streamed chunk by chunk. HTTPS only (an http:// address is
// refused), and certificates are always verified.
// Network waits hold no runtime thread: the awaiting coroutine is suspended.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace mirvak::platform {

// Time-outs of every request: the connection (with TLS) must be up within the
// connect time-out, and a transfer that moves no byte for the stall limit is
// given up. A long download that keeps moving is never cut off.
inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr std::chrono::seconds kStallLimit{60};

struct HttpsOptions {
    // A PEM file of further certificate authorities to trust besides the
    // system's (test setups only).
    std::optional<std::string> extra_ca_file;
    std::chrono::seconds connect_timeout = kConnectTimeout;
    std::chrono::seconds stall_limit = kStallLimit;
};

struct HttpsRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct HttpsHead {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    // Case-insensitive lookup of the first header with this name.
    std::optional<std::string> header(std::string_view name) const;
    // The exact body length the reply declares (Content-Length), if any.
    std::optional<std::uint64_t> content_length() const;
};

// One reply whose headers have arrived. Dropping it abandons the body.
class HttpsResponse {
public:
    virtual ~HttpsResponse() = default;
    virtual const HttpsHead& head() const = 0;
    // The next piece of the body as the connection delivers it; nothing at its end.
    virtual boost::asio::awaitable<Result<std::optional<std::string>, std::string>>
    next_chunk() = 0;
    // The rest of the body, whole; a body over `max_bytes` is given up with
    // "the reply is larger than {max_bytes} bytes".
    boost::asio::awaitable<Result<std::string, std::string>> read_all(
        std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
};

class HttpsClient {
public:
    explicit HttpsClient(HttpsOptions options = {});

    // Sends the request and resumes once the reply's status line and headers
    // have arrived, or with the client's description of the failure.
    boost::asio::awaitable<Result<std::unique_ptr<HttpsResponse>, std::string>> send(
        const HttpsRequest& request);

private:
    HttpsOptions options_;
};

}  // namespace mirvak::platform
