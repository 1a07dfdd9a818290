#pragma once
// The update service's answer to an update request: a scrambled JSON list of the
// files to fetch, and the reading of its elements. No I/O.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/bounded_json.hpp"
#include "core/result.hpp"

namespace mirvak::updater {

// What the program takes from the update service, whose replies are small: the
// bytes read of a reply and the nesting of the JSON in it.
inline constexpr JsonLimits kServiceReplyLimits{8 * 1024 * 1024, 32};

// The reply text {"encrypted": "<hex>"} unscrambled with the key into the list
// (a JSON array); else the text the update fails with.
Result<nlohmann::json, std::string> parse_file_list(std::string_view reply_text,
                                                    std::string_view key_hex);

// The JSON reader's message without its internal prefix.
std::string json_reader_message(const std::exception& error);

// A member that counts only when it is a JSON string.
std::optional<std::string> string_member(const nlohmann::json& element, std::string_view key);

// The target below the program folder for a list element's localPath, or the
// reason it is refused (absolute, drive or other prefix, a ".." component).
Result<std::filesystem::path, std::string> target_for_local_path(
    const std::filesystem::path& program_dir, std::string_view local_path);

}  // namespace mirvak::updater
