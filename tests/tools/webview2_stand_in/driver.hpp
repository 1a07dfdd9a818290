#pragma once
// The stand-in runtime's link to the test that drives it: one TCP connection to
// 127.0.0.1:$MIRVAK_WEBVIEW2_DRIVER carrying JSON lines both ways. Without the
// variable the stand-in runs on its own and reports nothing.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace mirvak::stand_in {

// Connects to the driver the environment names, unless connected to it already;
// true for a new connection. `command` runs on a thread of the connection for
// each line received.
bool connect_driver(std::function<void(nlohmann::json)> command);
// Sends one report; any thread.
void report(const nlohmann::json& event);

struct HttpResponse {
    int status = 0;  // 0: no answer
    std::string content_type;
    std::string body;
    std::string error;
};
// GET of an http:// address with a plain socket.
HttpResponse http_get(const std::string& address);

}  // namespace mirvak::stand_in
