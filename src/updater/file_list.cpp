/*
 * Turns a service reply into the list of files and a list element's path into a target on disk.
 * parse_file_list works through two layers of JSON: the outer object yields one encrypted string,
 * and its decrypted text is bounded and parsed again. The elements themselves are not looked at
 * there; string_member and target_for_local_path read them one value at a time.
 */
#include "updater/file_list.hpp"

#include <fmt/format.h>

#include "updater/scramble.hpp"

namespace mirvak::updater {

namespace fs = std::filesystem;

std::string json_reader_message(const std::exception& error) {
    std::string_view text = error.what();
    if (text.rfind("[json.exception.", 0) == 0) {
        const auto close = text.find("] ");
        if (close != std::string_view::npos) {
            text.remove_prefix(close + 2);
        }
    }
    return std::string(text);
}

Result<nlohmann::json, std::string> parse_file_list(std::string_view reply_text,
                                                    std::string_view key_hex) {
    if (auto bounded = check_json_bounds(reply_text, "the reply", kServiceReplyLimits); !bounded) {
        return fail("Failed to parse response JSON: " + bounded.error());
    }
    nlohmann::json reply;
    try {
        reply = nlohmann::json::parse(reply_text);
    } catch (const nlohmann::json::exception& e) {
        return fail("Failed to parse response JSON: " + json_reader_message(e));
    }
    const auto encrypted = string_member(reply, "encrypted");
    if (!encrypted) {
        return fail(std::string("Missing 'encrypted' field in response"));
    }
    auto decrypted = decrypt_data(*encrypted, key_hex);
    if (!decrypted) {
        return fail("Failed to decrypt response: " + decrypted.error());
    }

    // The first check saw this text only as one encrypted string, so its own size and nesting have
    // to be checked now.
    if (auto bounded = check_json_bounds(*decrypted, "the file list", kServiceReplyLimits);
        !bounded) {
        return fail("Failed to parse response JSON: " + bounded.error());
    }
    nlohmann::json list;
    try {
        list = nlohmann::json::parse(*decrypted);
    } catch (const nlohmann::json::exception& e) {
        return fail("Failed to parse response JSON: " + json_reader_message(e));
    }
    // An empty array passes; an object fails with "invalid type: object, expected a sequence".
    if (!list.is_array()) {
        return fail(
            fmt::format("Failed to parse response JSON: invalid type: {}, expected a sequence",
                        list.type_name()));
    }
    return list;
}

std::optional<std::string> string_member(const nlohmann::json& element, std::string_view key) {
    if (!element.is_object()) {
        return std::nullopt;
    }
    const auto found = element.find(key);
    if (found == element.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

Result<fs::path, std::string> target_for_local_path(const fs::path& program_dir,
                                                    std::string_view local_path) {
    const auto refuse = [&](std::string_view why) {
        return fail(fmt::format("Refused localPath '{}': {}", local_path, why));
    };
    if (local_path.empty()) {
        return refuse("it is empty");
    }
    if (local_path.find('\0') != std::string_view::npos) {
        return refuse("it holds a NUL character");
    }
    if (local_path.front() == '/' || local_path.front() == '\\') {
        return refuse("it is not relative to the program folder");
    }
    // The size test guards the index.
    if (local_path.size() >= 2 && local_path[1] == ':') {
        return refuse("it carries a drive prefix");
    }
    fs::path target = program_dir;
    std::size_t start = 0;
    // Both separators split on every platform: "bin\./data//a.txt" adds bin, data and a.txt. After
    // a trailing separator start equals the size, which gives one last empty part.
    while (start <= local_path.size()) {
        const auto end = local_path.find_first_of("/\\", start);
        const std::string_view part = local_path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Compares whole components, so "a..b" passes while "a/../b" is refused.
        if (part == "..") {
            return refuse("it climbs out of the program folder");
        }
        if (!part.empty() && part != ".") {
            target /= std::string(part);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    // Reached by "." or "./", which add no component.
    if (target == program_dir) {
        return refuse("it names no file");
    }
    return target;
}

}  // namespace mirvak::updater
