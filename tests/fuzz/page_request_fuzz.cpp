// Whatever bytes a local process sends to the program's page server, over a real
// loopback connection: the server answers in HTTP or not at all, and once the
// client has nothing more to say it ends the connection at once, never holding it.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "fuzz_input.hpp"
#include "shell/page_server.hpp"

namespace {

// Far beyond what a closing connection takes; meeting it means the server held on.
constexpr int kDeadlineMs = 5000;

std::uint16_t server_port() {
    static const auto server = [] {
        auto started = mirvak::shell::PageServer::start(mirvak::embedded_assets(), 0);
        MIRVAK_FUZZ_CHECK(started.ok());
        return std::move(started).value();
    }();
    return server->port();
}

class Client {
public:
    Client() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        MIRVAK_FUZZ_CHECK(fd_ >= 0);
        // Each run from another loopback address: thousands of connections a
        // second would otherwise meet their own earlier ones still waiting out
        // their close on the same address and port.
        static std::uint32_t run = 0;
        run = run % 0xfffe + 1;
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(0x7f010000u | run);
        MIRVAK_FUZZ_CHECK(::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server_port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // libFuzzer's timer interrupts without restarting; the connection
            // goes on by itself and ends as it would have.
            MIRVAK_FUZZ_CHECK(errno == EINTR);
            finish_connect();
        }
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends what the server takes; it may close early, after answering an error.
    void send_all_then_end(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent <= 0) {
                break;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        ::shutdown(fd_, SHUT_WR);
    }

    // Everything the server sends until it ends the connection.
    std::string receive_until_closed() {
        std::string received;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            const int polled =
                left.count() <= 0 ? 0 : ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR) {
                continue;  // libFuzzer's own timer
            }
            if (polled <= 0) {
                mirvak::fuzz::broken(
                    "the server held the connection open after the client ended it");
            }
            char chunk[16 * 1024];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return received;  // closed, or reset after an error answer
            }
            received.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    void finish_connect() {
        pollfd ready{fd_, POLLOUT, 0};
        int polled;
        while ((polled = ::poll(&ready, 1, kDeadlineMs)) < 0 && errno == EINTR) {
        }
        MIRVAK_FUZZ_CHECK(polled == 1);
        int error = 0;
        socklen_t length = sizeof error;
        MIRVAK_FUZZ_CHECK(::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                          error == 0);
    }

    int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Client client;
    client.send_all_then_end(mirvak::fuzz::as_text(data, size));
    const std::string answer = client.receive_until_closed();
    MIRVAK_FUZZ_CHECK(answer.empty() || answer.rfind("HTTP/1.1 ", 0) == 0);
    return 0;
}
