#pragma once
// The program's own loopback origin: an HTTP/1.1 server on 127.0.0.1 that
// answers page windows from the embedded asset table and nothing else. It runs
// on threads of its own so that serving a file never stalls the windows, and
// bounds what any local process can make it hold: connections, time, bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/asset_table.hpp"
#include "core/result.hpp"

namespace mirvak::shell {

struct PageServerLimits {
    // Far below the usual 1,024 open files, so that a flood of connections
    // leaves the program descriptors for its own work. Past the cap the server
    // stops accepting until a connection ends.
    std::size_t max_connections = 128;
    // A kept-alive connection that sends no new request for this long is closed.
    std::chrono::milliseconds idle_timeout{15'000};
    // From a request's first byte to its end; drops clients that dribble headers.
    std::chrono::milliseconds request_timeout{10'000};
    // For one answer to be taken by a client that reads slowly or not at all.
    std::chrono::milliseconds write_timeout{30'000};
    std::size_t max_header_bytes = 8 * 1024;
    std::size_t max_body_bytes = 16 * 1024;
    // Serving threads: a page's requests come over several connections at
    // once, and one large file being decompressed must not hold up the rest.
    unsigned threads = 4;
    // First pause after a failed accept (such as running out of descriptors);
    // it doubles up to a second while the failure lasts.
    std::chrono::milliseconds accept_retry{50};
};

class PageServer {
public:
    // Binds 127.0.0.1:port (0: any free port) before returning, then serves
    // until destroyed. Fails with a text naming the port when it cannot bind.
    static Result<std::unique_ptr<PageServer>, std::string> start(const AssetTable& assets,
                                                                  std::uint16_t port);
    static Result<std::unique_ptr<PageServer>, std::string> start(const AssetTable& assets,
                                                                  std::uint16_t port,
                                                                  const PageServerLimits& limits);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string origin() const;

private:
    struct Worker;
    explicit PageServer(std::unique_ptr<Worker> worker, std::uint16_t port);
    std::unique_ptr<Worker> worker_;
    std::uint16_t port_;
};

// Whether an Accept-Encoding value admits "br" (named or through "*", with a
// weight above zero).
bool accepts_brotli(std::string_view accept_encoding);

// The port of the pages' origin for this user: fixed from run to run (cookies
// and local storage belong to the origin), spread over 20000-31999 by the
// user id and the profile folder so that two users or profiles rarely meet.
std::uint16_t page_port_for(unsigned user_id, const std::string& profile_dir);

}  // namespace mirvak::shell
