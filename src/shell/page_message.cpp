#include "shell/page_message.hpp"

#include <fmt/format.h>

namespace mirvak::shell {

Result<PageMessage, std::string> parse_page_message(std::string_view json_text) {
    // Copying, comparing or writing JSON recurses once per level: a page could
    // otherwise overflow the stack of whichever thread handles its arguments.
    // Huge texts are refused before the parse takes memory for them.
    if (json_text.size() > kPageMessageLimits.max_bytes) {
        return fail(
            fmt::format("invalid message: larger than {} bytes", kPageMessageLimits.max_bytes));
    }
    if (json_depth(json_text, kPageMessageLimits.max_depth) > kPageMessageLimits.max_depth) {
        return fail(fmt::format("invalid message: nested more than {} deep", kMaxMessageDepth));
    }
    nlohmann::json message = nlohmann::json::parse(json_text, nullptr, false);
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
