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

bool App::on_own_origin(WebKitWebView* view) const {
    const char* uri = webkit_web_view_get_uri(view);
    const std::string own = origin_ + "/";
    return uri != nullptr && std::string_view(uri).substr(0, own.size()) == own;
}

gboolean App::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<Window*>(data);
    auto answer = Reply::make(reply, jsc_value_get_context(value));
    char* text = jsc_value_to_json(value, 0);
    auto message = parse_page_message(text != nullptr ? text : "");
    g_free(text);
    if (!message) {
        answer->reject(message.error());
        return TRUE;
    }
    const std::string command = std::move(message->command);
    try {
        window->app->route(*window, command, std::move(message->args), answer);
    } catch (const std::exception& e) {
        // An argument of an unexpected JSON type deep in a handler: the page
        // gets the reason, the program goes on.
        log::warn(kTarget, "ipc: {} failed: {}", command, e.what());
        answer->reject(fmt::format("invalid args for command `{}`: {}", command, e.what()));
    }
    return TRUE;
}

void App::route(Window& caller, const std::string& command, nlohmann::json args,
                std::shared_ptr<Reply> reply) {
    if (auto refusal = refuse_invocation(context_.capability, command, caller.label,
                                         on_own_origin(caller.view))) {
        log::warn(kTarget, "ipc: {} from window {} refused", command, caller.label);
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
    invocation.window_label = caller.label;
    invocation.app = shared_from_this();
    invocation.resolve = [reply](nlohmann::json value) { reply->resolve(std::move(value)); };
    invocation.reject = [reply](nlohmann::json error) { reply->reject(std::move(error)); };
    const bool taken = options_.invoke ? options_.invoke(invocation) : false;
    if (!taken) {
        reply->reject(command_not_found(command));
    }
}

}  // namespace mirvak::shell
