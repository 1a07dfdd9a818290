// The hand-over message, the same on every system.
#include "shell/single_instance.hpp"

#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/utf8.hpp"

namespace mirvak::shell {

std::string hand_over_message(const std::vector<std::string>& args, const std::string& cwd) {
    // Starts as an empty array, not a null: a start without arguments must send [], since
    // read_hand_over refuses any other type.
    nlohmann::json args_json = nlohmann::json::array();
    for (const auto& arg : args) {
        // dump() throws on text that is not valid UTF-8, and arguments can hold any bytes.
        args_json.push_back(utf8_lossy(arg));
    }
    return nlohmann::json{{"args", args_json}, {"cwd", utf8_lossy(cwd)}}.dump();
}

std::optional<SecondStart> read_hand_over(std::string_view message) {
    auto parsed = parse_bounded_json(message, "hand-over");
    if (!parsed) {
        return std::nullopt;
    }
    const nlohmann::json& value = *parsed;
    // is_object() goes first because value() throws on other types. A missing member reads as null
    // and fails its type test.
    if (!value.is_object() || !value.value("args", nlohmann::json()).is_array() ||
        !value.value("cwd", nlohmann::json()).is_string()) {
        return std::nullopt;
    }
    SecondStart start;
    for (const auto& arg : value["args"]) {
        // Keeps the later arguments in their places: ["a",7,"b"] gives "a", "", "b".
        start.args.push_back(arg.is_string() ? arg.get<std::string>() : std::string());
    }
    start.cwd = value["cwd"].get<std::string>();
    return start;
}

}  // namespace mirvak::shell
