// A page's IPC message as the shell receives it: the capability check, then the
// argument reading of the commands that take arguments. The connect request goes
// as far as the engine's configuration, the ping target up to the echo and the
// logo path up to the file read; nothing here leaves the process.

#include <arpa/inet.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/capability.hpp"
#include "core/ip_address.hpp"
#include "fuzz_input.hpp"
#include "handlers/connect_args.hpp"
#include "shell/acl.hpp"
#include "shell/page_message.hpp"
#include "vpn/engine_config.hpp"

namespace {

using namespace mirvak;

void connect_vpn(const Invocation& invocation) {
    auto args = read_connect_args(invocation);
    if (!args) {
        return;
    }
    auto request = connect_request_from(std::move(args).value());
    if (!request) {
        return;
    }
    auto config = vpn::build_engine_config(*request, "/opt/mirvak/rules.json", "info");
    if (config) {
        // The engine reads it as JSON.
        MIRVAK_FUZZ_CHECK(!nlohmann::json::parse(*config, nullptr, false).is_discarded());
    }
}

void get_ping(const Invocation& invocation) {
    auto target = read_arg<std::string>(invocation, "target");
    if (!target) {
        return;
    }
    const auto address = parse_ip_address(*target);
    // The system's own reader accepts every literal ours does.
    unsigned char system[16];
    if (address) {
        MIRVAK_FUZZ_CHECK(
            ::inet_pton(std::holds_alternative<Ipv4Address>(*address) ? AF_INET : AF_INET6,
                        target->c_str(), system) == 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = shell::parse_page_message(fuzz::as_text(data, size));
    if (!message) {
        return 0;
    }
    static const Capability capability = Capability::resolved();
    for (const auto label : kPageLabels) {
        (void)shell::refuse_invocation(capability, message->command, label, true);
    }
    // What the shell's own module commands may do with any argument: keep a copy,
    // write it out.
    (void)nlohmann::json(message->args).dump();
    Invocation invocation;
    invocation.command = std::move(message->command);
    invocation.args = std::move(message->args);
    if (invocation.command == "connect_vpn") {
        connect_vpn(invocation);
    } else if (invocation.command == "get_ping") {
        get_ping(invocation);
    } else if (invocation.command == "get_logo_from_path") {
        (void)read_arg<std::string>(invocation, "path");
    } else if (invocation.command == "generate_windows_error") {
        (void)read_arg<std::string>(invocation, "title");
        (void)read_arg<std::string>(invocation, "message");
    }
    return 0;
}
