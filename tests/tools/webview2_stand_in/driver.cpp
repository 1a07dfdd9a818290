/*
 * Links the process to a test driver over a loopback TCP socket that carries one JSON value per
 * line in both directions, and fetches pages with a minimal HTTP client. Connecting starts a
 * background thread that hands each incoming command to the caller's callback, while events go out
 * over the same socket from whichever thread reports them. The current socket is shared state, so
 * a mutex covers replacing it and writing to it. Events reported before a driver is connected are
 * dropped.
 */
#include "driver.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <mutex>
#include <thread>

namespace mirvak::stand_in {

namespace {

// Held for a whole event line, so lines from different threads cannot interleave, and while the
// socket is replaced, so no event is written to one being closed.
std::mutex send_mutex;
SOCKET driver = INVALID_SOCKET;
std::string driver_port;

void start_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// Tries only the first IPv4 address found and returns INVALID_SOCKET on any failure; on success
// the caller owns the socket.
SOCKET connect_to(const std::string& host, const std::string& port) {
    start_winsock();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        return INVALID_SOCKET;
    }
    SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (s != INVALID_SOCKET && connect(s, found->ai_addr, int(found->ai_addrlen)) != 0) {
        closesocket(s);
        s = INVALID_SOCKET;
    }
    freeaddrinfo(found);
    return s;
}

// send may accept only part of the data, so this loops until everything is out or the connection
// fails.
bool send_all(SOCKET s, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const int n = send(s, data.data() + sent, int(data.size() - sent), 0);
        if (n <= 0) {
            return false;
        }
        sent += std::size_t(n);
    }
    return true;
}

}  // namespace

bool connect_driver(std::function<void(nlohmann::json)> command) {
    const char* port = std::getenv("MIRVAK_WEBVIEW2_DRIVER");
    // The port is remembered even after a failed connection, so a second call with the same port
    // returns false without trying again.
    if (port == nullptr || *port == '\0' || port == driver_port) {
        return false;
    }
    // A test program may drive several runs, each from a driver of its own.
    SOCKET connection = connect_to("127.0.0.1", port);
    {
        std::lock_guard lock(send_mutex);
        if (driver != INVALID_SOCKET) {
            closesocket(driver);
        }
        driver = connection;
        driver_port = port;
    }
    if (connection == INVALID_SOCKET) {
        return false;
    }
    // The command callback runs on this detached thread, one command at a time, so whatever it
    // captures must outlive the connection.
    std::thread([connection, command = std::move(command)] {
        std::string pending;
        char buffer[65536];
        for (;;) {
            const int n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            pending.append(buffer, std::size_t(n));
            // One recv may hold several lines or part of one; an unfinished tail stays in pending
            // until its newline arrives.
            for (auto end = pending.find('\n'); end != std::string::npos;
                 end = pending.find('\n')) {
                auto line = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
                pending.erase(0, end + 1);
                if (!line.is_discarded()) {
                    command(std::move(line));
                }
            }
        }
    }).detach();
    return true;
}

void report(const nlohmann::json& event) {
    std::lock_guard lock(send_mutex);
    if (driver != INVALID_SOCKET) {
        // Invalid UTF-8 is replaced, because dump would otherwise throw; newlines inside strings
        // are escaped, so the added one ends the message.
        send_all(driver,
                 event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    }
}

HttpResponse http_get(const std::string& address) {
    HttpResponse response;
    const std::string scheme = "http://";
    if (address.compare(0, scheme.size(), scheme) != 0) {
        response.error = "not an http address";
        return response;
    }
    const auto path_at = address.find('/', scheme.size());
    const std::string authority = address.substr(scheme.size(), path_at - scheme.size());
    const std::string path = path_at == std::string::npos ? "/" : address.substr(path_at);
    const auto colon = authority.rfind(':');
    const std::string host = authority.substr(0, colon);
    const std::string port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
    SOCKET s = connect_to(host, port);
    if (s == INVALID_SOCKET) {
        response.error = "cannot connect to " + authority;
        return response;
    }
    send_all(s, "GET " + path + " HTTP/1.1\r\nHost: " + authority +
                    "\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n");
    std::string raw;
    char buffer[65536];
    // "Connection: close" was requested, so the server closing the connection marks the end of the
    // answer.
    for (int n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) {
        raw.append(buffer, std::size_t(n));
    }
    closesocket(s);
    const auto head_end = raw.find("\r\n\r\n");
    if (raw.compare(0, 5, "HTTP/") != 0 || head_end == std::string::npos) {
        response.error = "no HTTP answer";
        return response;
    }
    // "HTTP/1.1 200 OK" gives 200: atoi starts after the first space and stops at the next.
    response.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
    const std::string head = raw.substr(0, head_end);
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;
         at = head.find("\r\n", at + 2)) {
        const std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
        const auto sep = line.find(':');
        std::string name = line.substr(0, sep);
        for (auto& c : name) {
            c = char(std::tolower(static_cast<unsigned char>(c)));
        }
        if (name == "content-type" && sep != std::string::npos) {
            response.content_type = line.substr(line.find_first_not_of(' ', sep + 1));
        }
    }
    response.body = raw.substr(head_end + 4);
    return response;
}

}  // namespace mirvak::stand_in
