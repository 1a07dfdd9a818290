#include "shell/page_message.hpp"

namespace mirvak::shell {

Result<PageMessage, std::string> parse_page_message(std::string_view json_text) {
    nlohmann::json message = nlohmann::json::parse(json_text, nullptr, false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        return fail(std::string("invalid message: expected {cmd, args}"));
    }
    nlohmann::json args = message.value("args", nlohmann::json::object());
    if (args.is_null()) {
        args = nlohmann::json::object();
    }
    return PageMessage{message["cmd"].get<std::string>(), std::move(args)};
}

}  // namespace mirvak::shell
