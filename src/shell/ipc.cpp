// IPC: one message a page posts through the script-message channel is one
// invocation. It passes the origin and capability check, then goes to a
// module of the shell ("plugin:...") or to the program's dispatcher.

#include <fmt/format.h>

#include "core/log.hpp"
#include "handlers/dispatcher.hpp"
#include "shell/acl.hpp"
#include "shell/app.hpp"
#include "shell/page_message.hpp"
#include "shell/reply.hpp"

namespace mirvak::shell {

namespace {

constexpr std::string_view kTarget = "mirvak_vpn_lib::shell::ipc";

}  // namespace

void App::page_message(const std::string& label, PostedMessage posted) {
    auto answer = std::make_shared<Reply>(std::move(posted.reply));
    auto message = parse_page_message(posted.text);
    if (!message) {
        answer->reject(message.error());
        return;
    }
    const std::string command = std::move(message->command);
    const std::string_view source = posted.source;
    const bool own_origin =
        source.starts_with(origin_) && source.substr(origin_.size()).starts_with('/');
    try {
        route(label, own_origin, command, std::move(message->args), answer);
    } catch (const std::exception& e) {
        // An argument of an unexpected JSON type deep in a handler: the page
        // gets the reason, the program goes on.
        log::warn(kTarget, "ipc: {} failed: {}", command, e.what());
        answer->reject(fmt::format("invalid args for command `{}`: {}", command, e.what()));
    }
}

void App::route(const std::string& caller, bool own_origin, const std::string& command,
                nlohmann::json args, std::shared_ptr<Reply> reply) {
    if (auto refusal = refuse_invocation(context_.capability, command, caller, own_origin)) {
        log::warn(kTarget, "ipc: {} from window {} refused", command, caller);
        reply->reject(*refusal);
        return;
    }
    if (command.starts_with(kModulePrefix)) {
        handle_module(caller, command, args, reply);
        return;
    }
    Invocation invocation;
    invocation.command = command;
    invocation.args = std::move(args);
    invocation.window_label = caller;
    invocation.app = shared_from_this();
    invocation.resolve = [reply](nlohmann::ordered_json value) {
        reply->resolve(std::move(value));
    };
    invocation.reject = [reply](nlohmann::ordered_json error) { reply->reject(std::move(error)); };
    const bool taken = options_.invoke ? options_.invoke(invocation) : false;
    if (!taken) {
        reply->reject(command_not_found(command));
    }
}

}  // namespace mirvak::shell
