/*
 * Checks JSON text against a size and a nesting bound before handing it to the parser. The byte
 * count is compared first, as it needs no scan; one pass then counts open brackets without
 * building values. Parsing goes through the same check, so both entry points give the same error
 * texts.
 */
#include "core/bounded_json.hpp"

#include <fmt/format.h>

namespace mirvak {

std::size_t json_depth(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            // The byte after a backslash is skipped, so that an escaped quote does not end the
            // string and bring its brackets into the count.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest) {
                    deepest = depth;
                    // With a limit of 2, the text [[[ returns 3 at its third bracket, and whatever
                    // follows is not read.
                    if (deepest > max_depth) {
                        return max_depth + 1;
                    }
                }
                break;
            case ']':
            case '}':
                // A closing bracket with none open is ignored, because the unsigned count would
                // wrap around below zero.
                if (depth > 0) {
                    --depth;
                }
                break;
            default:
                break;
        }
    }
    return deepest;
}

namespace {

std::string too_large(std::string_view what, std::size_t max_bytes) {
    return fmt::format("{} is larger than {} bytes", what, max_bytes);
}

std::string too_deep(std::string_view what, std::size_t max_depth) {
    return fmt::format("{} is nested deeper than {} levels", what, max_depth);
}

}  // namespace

Result<void, std::string> check_json_bounds(std::string_view text, std::string_view what,
                                            JsonLimits limits) {
    if (text.size() > limits.max_bytes) {
        return fail(too_large(what, limits.max_bytes));
    }
    if (json_depth(text, limits.max_depth) > limits.max_depth) {
        return fail(too_deep(what, limits.max_depth));
    }
    return {};
}

Result<nlohmann::json, std::string> parse_bounded_json(std::string_view text, std::string_view what,
                                                       JsonLimits limits) {
    if (auto bounded = check_json_bounds(text, what, limits); !bounded) {
        return fail(std::move(bounded).error());
    }
    // With exceptions turned off, a syntax error comes back as a discarded value, tested next.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        return fail(fmt::format("{} is not valid JSON", what));
    }
    return value;
}

}  // namespace mirvak
