#include "shell/page_message.hpp"

#include <fmt/format.h>

namespace mirvak::shell {

Result<PageMessage, std::string> parse_page_message(std::string_view json_text) {
    // Copying, comparing or writing JSON recurses once per level: a page could
    // otherwise overflow the stack of whichever thread handles its arguments.
    bool too_deep = false;
    const nlohmann::json::parser_callback_t bound_depth =
        [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                               event == nlohmann::json::parse_event_t::array_start;
            too_deep = too_deep || (opens && depth > kMaxMessageDepth);
            return !too_deep;
        };
    nlohmann::json message = nlohmann::json::parse(json_text, bound_depth, false);
    if (too_deep) {
        return fail(fmt::format("invalid message: nested more than {} deep", kMaxMessageDepth));
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        return fail(std::string("invalid message: expected {cmd, args}"));
    }
    PageMessage parsed{message["cmd"].get<std::string>(), nlohmann::json::object()};
    if (const auto args = message.find("args"); args != message.end() && !args->is_null()) {
        parsed.args = std::move(*args);
    }
    return parsed;
}

}  // namespace mirvak::shell
