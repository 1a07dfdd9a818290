#pragma once
// The program's own loopback origin: an HTTP server on 127.0.0.1 that answers
// page windows from the embedded asset table and nothing else. It runs on a
// thread of its own so that decompressing a file never stalls the windows.

#include <cstdint>
#include <memory>
#include <string>

#include "app/asset_table.hpp"
#include "core/result.hpp"

namespace mirvak::shell {

class PageServer {
public:
    // Binds 127.0.0.1:port (0: any free port) before returning, then serves
    // until destroyed. Fails with a text naming the port when it cannot bind.
    static Result<std::unique_ptr<PageServer>, std::string> start(const AssetTable& assets,
                                                                  std::uint16_t port);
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

// The port of the pages' origin for this user: fixed from run to run (cookies
// and local storage belong to the origin), spread over 20000-31999 by the
// user id and the profile folder so that two users or profiles rarely meet.
std::uint16_t page_port_for(unsigned user_id, const std::string& profile_dir);

}  // namespace mirvak::shell
