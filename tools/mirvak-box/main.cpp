// mirvak-box: a stand-in for the VPN engine, for tests and local runs.
//
//   mirvak-box run -c stdin
//
// Reads the configuration from standard input to its end, checks that it has the
// shape the program writes, prints engine-like lines on standard output and
// standard error, creates the TUN device that the configuration's TUN inbound
// names, and runs until it is killed. It carries no traffic.
//
// Switches, from the environment:
//   MIRVAK_BOX_TUN_DELAY_MS=<n>  create the device only after n milliseconds
//   MIRVAK_BOX_NO_TUN=1          never create the device
//   MIRVAK_BOX_FAIL=1            exit at once with an error, reading nothing
//   MIRVAK_BOX_FLOOD=<n>         print n more lines on each stream after starting

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tun.hpp"

namespace {

using nlohmann::json;

std::string stamp() {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%z %Y-%m-%d %H:%M:%S", std::localtime(&now));
    return text;
}

void line(std::FILE* stream, const char* level, const std::string& text) {
    std::fprintf(stream, "%s %s %s\n", stamp().c_str(), level, text.c_str());
    std::fflush(stream);
}

[[noreturn]] void fatal(const std::string& text) {
    line(stderr, "FATAL", text);
    std::exit(1);
}

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool has_string(const json& object, const char* key) {
    return object.contains(key) && object[key].is_string();
}

// The TUN inbound's interface name; exits when the document is not a configuration
// of the expected shape.
std::string check_config(const std::string& text) {
    json config;
    try {
        config = json::parse(text);
    } catch (const json::exception& e) {
        fatal(std::string("decode config: ") + e.what());
    }
    if (!config.is_object()) {
        fatal("decode config: not an object");
    }
    for (const char* key : {"log", "dns", "route", "inbounds", "outbounds"}) {
        if (!config.contains(key)) {
            fatal(std::string("decode config: missing ") + key);
        }
    }
    if (!config["log"].is_object() || !has_string(config["log"], "level")) {
        fatal("decode config: log.level");
    }
    if (!config["dns"].is_object() || !config["dns"]["servers"].is_array()) {
        fatal("decode config: dns.servers");
    }
    if (!config["route"].is_object() || !config["route"]["rules"].is_array() ||
        !has_string(config["route"], "final")) {
        fatal("decode config: route");
    }
    if (!config["inbounds"].is_array() || !config["outbounds"].is_array()) {
        fatal("decode config: inbounds and outbounds must be lists");
    }
    std::string tun_name;
    for (const auto& inbound : config["inbounds"]) {
        if (!inbound.is_object() || !has_string(inbound, "type") || !has_string(inbound, "tag")) {
            fatal("decode config: inbound without type or tag");
        }
        if (inbound["type"] == "tun") {
            if (!has_string(inbound, "interface_name")) {
                fatal("decode config: tun inbound without interface_name");
            }
            tun_name = inbound["interface_name"];
        }
    }
    if (tun_name.empty() || tun_name.size() >= kMaxTunName) {
        fatal("decode config: no usable tun inbound");
    }
    bool proxy = false;
    for (const auto& outbound : config["outbounds"]) {
        if (!outbound.is_object() || !has_string(outbound, "type") ||
            !has_string(outbound, "tag")) {
            fatal("decode config: outbound without type or tag");
        }
        if (outbound["tag"] == "proxy") {
            const std::string type = outbound["type"];
            if (type != "vless" && type != "hysteria2") {
                fatal("decode config: unknown proxy type " + type);
            }
            if (!has_string(outbound, "server") || !outbound["server_port"].is_number_unsigned()) {
                fatal("decode config: proxy without server");
            }
            proxy = true;
        }
    }
    if (!proxy) {
        fatal("decode config: no proxy outbound");
    }
    return tun_name;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], "run") != 0 || std::strcmp(argv[2], "-c") != 0 ||
        std::strcmp(argv[3], "stdin") != 0) {
        std::fprintf(stderr, "usage: mirvak-box run -c stdin\n");
        return 2;
    }
    if (env("MIRVAK_BOX_FAIL") != nullptr) {
        fatal("start service: failing as asked");
    }
    const std::string text((std::istreambuf_iterator<char>(std::cin)),
                           std::istreambuf_iterator<char>());
    const std::string tun_name = check_config(text);
    line(stdout, "INFO", "network: updated default interface eth0");
    line(stderr, "WARN", "inbound/tun[tun-in]: gvisor stack is slower than system stack");

    if (const char* delay = env("MIRVAK_BOX_TUN_DELAY_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(delay)));
    }
    if (env("MIRVAK_BOX_NO_TUN") != nullptr) {
        line(stderr, "WARN", "inbound/tun[tun-in]: not creating " + tun_name + " as asked");
    } else {
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        if (!create_tun(tun_name, error)) {
            fatal("start inbound/tun[tun-in]: " + error);
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        line(stdout, "INFO",
             "inbound/tun[tun-in]: started at " + tun_name + " (" + std::to_string(took.count()) +
                 " ms)");
    }
    line(stdout, "INFO", "sing-box started");

    if (const char* flood = env("MIRVAK_BOX_FLOOD")) {
        const long count = std::atol(flood);
        for (long i = 0; i < count; ++i) {
            std::fprintf(stdout, "%s DEBUG flood out %ld\n", stamp().c_str(), i);
            std::fprintf(stderr, "%s DEBUG flood err %ld\n", stamp().c_str(), i);
        }
        std::fflush(stdout);
        std::fflush(stderr);
    }

    wait_forever();
}
