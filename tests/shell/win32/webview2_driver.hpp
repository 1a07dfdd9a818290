/*
 * Gives a test two loopback endpoints: an HTTP server that answers on its own thread, and a
 * connection carrying one JSON value per line, served on the test's thread. Driver does its
 * receiving in turn(), which dispatches the waiting window messages and then gives the socket up
 * to 10 ms; wait_for and settle call it in a loop, and between such calls nothing is read. Each
 * event goes both to unread_, from which wait_for removes its match, and to log_, which keeps it.
 * Commands can be sent only after a turn has accepted the connection.
 */
#pragma once
// The WebView2 tests' counterparts of the stand-in runtime: a page server on
// loopback and the test's end of the stand-in's driver connection, read while
// the thread's window messages are dispatched.

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace mirvak::testing {

using nlohmann::json;
using namespace std::chrono_literals;

inline SOCKET listen_loopback(int& port) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, which lets the system pick a free one; getsockname then tells
    // which.
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(s, 16);
    int length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return s;
}

// Answers /loader and /other with a small page, anything else with 404.
class PageServer {
public:
    PageServer() : socket_(listen_loopback(port_)) {
        thread_ = std::thread([this] {
            // Serves one connection at a time and looks only at the first piece received. The loop
            // ends when accept fails on the closed socket.
            for (SOCKET c; (c = accept(socket_, nullptr, nullptr)) != INVALID_SOCKET;) {
                char buffer[4096];
                const int n = recv(c, buffer, sizeof buffer - 1, 0);
                const std::string request(buffer, n > 0 ? std::size_t(n) : 0);
                const bool known =
                    request.starts_with("GET /loader ") || request.starts_with("GET /other ");
                const std::string body = "<html><title>fixture page</title></html>";
                const std::string answer =
                    known ? "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body
                          : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
                send(c, answer.data(), int(answer.size()), 0);
                shutdown(c, SD_SEND);
                closesocket(c);
            }
        });
    }
    ~PageServer() {
        // Closed before the join: this is what makes accept fail, and without it the join would
        // wait forever.
        closesocket(socket_);
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    // Must stay ahead of socket_: listen_loopback writes the port while socket_ is initialised,
    // and in the other order the = 0 would overwrite it. Driver relies on the same order.
    int port_ = 0;
    SOCKET socket_;
    std::thread thread_;
};

// The test's end of the stand-in's driver connection, read while the window's
// messages are dispatched.
class Driver {
public:
    Driver() : listener_(listen_loopback(port_)) {}
    ~Driver() {
        closesocket(connection_);
        closesocket(listener_);
    }
    int port() const { return port_; }

    void send_command(const json& command) {
        // dump() escapes line breaks inside strings, so the one added here is the only one and
        // marks the end of the command.
        const std::string line = command.dump() + "\n";
        ::send(connection_, line.data(), int(line.size()), 0);
    }

    // Pumps the message loop until an event matches; fails the test after 10 s.
    json wait_for(const std::function<bool(const json&)>& match, const char* what) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            // Oldest first, including events left by earlier waits; those that do not match stay
            // queued for later ones.
            for (auto it = unread_.begin(); it != unread_.end(); ++it) {
                if (match(*it)) {
                    json found = *it;
                    unread_.erase(it);
                    return found;
                }
            }
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "timed out waiting for " << what;
                return nullptr;
            }
            turn();
        }
    }
    json wait_for_event(const std::string& name) {
        return wait_for([&](const json& e) { return e.value("ev", "") == name; }, name.c_str());
    }
    // Everything that arrived, read by nobody yet, after the loop has run a while.
    std::vector<json> settle() {
        const auto end = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < end) {
            turn();
        }
        return {unread_.begin(), unread_.end()};
    }
    // Every event so far, in the order of arrival.
    const std::vector<json>& log() const { return log_; }

private:
    void turn() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        if (connection_ == INVALID_SOCKET) {
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(listener_, &ready);
            // 10000 microseconds, so a silent socket holds up the window messages for 10 ms at
            // most.
            timeval wait{0, 10000};
            if (select(0, &ready, nullptr, nullptr, &wait) == 1) {
                connection_ = accept(listener_, nullptr, nullptr);
            }
            return;
        }
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(connection_, &ready);
        timeval wait{0, 10000};
        if (select(0, &ready, nullptr, nullptr, &wait) != 1) {
            return;
        }
        char buffer[65536];
        const int n = recv(connection_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        pending_.append(buffer, std::size_t(n));
        // One read may bring several lines or part of one. From "A\nB\nC" the loop takes A and B,
        // and C stays in pending_ until its line break arrives.
        for (auto at = pending_.find('\n'); at != std::string::npos; at = pending_.find('\n')) {
            unread_.push_back(json::parse(pending_.substr(0, at)));
            log_.push_back(unread_.back());
            pending_.erase(0, at + 1);
        }
    }

    int port_ = 0;
    SOCKET listener_;
    SOCKET connection_ = INVALID_SOCKET;
    std::string pending_;
    std::deque<json> unread_;
    std::vector<json> log_;
};

}  // namespace mirvak::testing
