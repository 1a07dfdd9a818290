#include "shell/reply.hpp"

namespace mirvak::shell {

Reply::Reply(std::unique_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {}

Reply::~Reply() {
    send(false, "the command ended without an answer");
}

void Reply::resolve(nlohmann::ordered_json value) {
    send(true, value);
}

void Reply::reject(nlohmann::ordered_json error) {
    send(false, error);
}

void Reply::send(bool ok, const nlohmann::ordered_json& payload) {
    if (answered_.exchange(true)) {
        return;
    }
    // The envelope is written around the payload's text: a large value (a
    // program list with its icons) is not copied into an envelope first.
    std::string text = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    text += payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    text += '}';
    channel_->send(std::move(text));
}

}  // namespace mirvak::shell
