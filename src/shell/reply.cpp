#include "shell/reply.hpp"

namespace mirvak::shell {

Reply::Reply(std::unique_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {}

Reply::~Reply() {
    send({{"ok", false}, {"error", "the command ended without an answer"}});
}

void Reply::resolve(nlohmann::ordered_json value) {
    send({{"ok", true}, {"value", std::move(value)}});
}

void Reply::reject(nlohmann::ordered_json error) {
    send({{"ok", false}, {"error", std::move(error)}});
}

void Reply::send(const nlohmann::ordered_json& envelope) {
    if (answered_.exchange(true)) {
        return;
    }
    channel_->send(envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace mirvak::shell
