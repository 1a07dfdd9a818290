#pragma once
// Parsing JSON that comes from outside the program (pages, services, files
// others can write) within a size and a nesting bound. Values nested without
// limit are parsed, but copying, printing or comparing them recurses once per
// level, so a deep enough value ends the program; huge ones hold its memory.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mirvak {

struct JsonLimits {
    std::size_t max_bytes = 4 * 1024 * 1024;
    std::size_t max_depth = 128;
};

// The deepest nesting of arrays and objects in the text, or max_depth + 1 as
// soon as it goes deeper. Brackets inside strings do not count; the text need
// not be valid JSON.
std::size_t json_depth(std::string_view text, std::size_t max_depth);

// Nothing when the text is within both bounds; else the text parse_bounded_json
// would fail with for them.
Result<void, std::string> check_json_bounds(std::string_view text, std::string_view what,
                                            JsonLimits limits = {});

// The value, or a text that starts with `what` and names the bound that was
// passed ("... is larger than 4194304 bytes", "... is nested deeper than 128
// levels") or says the text is not JSON.
Result<nlohmann::json, std::string> parse_bounded_json(std::string_view text, std::string_view what,
                                                       JsonLimits limits = {});

}  // namespace mirvak
