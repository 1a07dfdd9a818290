#pragma once
// The message a page posts through the IPC entry: {cmd, args} as JSON text.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/bounded_json.hpp"
#include "core/result.hpp"

namespace mirvak::shell {

// Containers a message's arguments may nest, one in another.
inline constexpr int kMaxMessageDepth = 512;
// Whole messages: the arguments one level inside; event payloads and store
// values arrive in them. The bridge script refuses the same before sending.
inline constexpr JsonLimits kPageMessageLimits{4 * 1024 * 1024, kMaxMessageDepth + 1};

struct PageMessage {
    std::string command;
    nlohmann::json args;  // absent or null arrives as an empty object
};

// The command and its arguments, or the text the page's promise is rejected with
// (also for a message nested more than kMaxMessageDepth deep or larger than
// kPageMessageLimits.max_bytes).
Result<PageMessage, std::string> parse_page_message(std::string_view json_text);

}  // namespace mirvak::shell
