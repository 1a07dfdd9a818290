/*
 * Finds named arguments and words the rejection texts for the read_arg templates.
 */
#include "handlers/invocation.hpp"

namespace mirvak::detail {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

const nlohmann::json* find_arg(const Invocation& invocation, std::string_view key) {
    if (!invocation.args.is_object()) {
        return nullptr;
    }
    auto it = invocation.args.find(key);
    // The pointer refers into invocation.args, so it lasts only as long as they do. A key holding
    // JSON null gives a non-null pointer; only an absent key gives nullptr.
    return it == invocation.args.end() ? nullptr : &*it;
}

std::optional<std::string> refuse_non_object(const Invocation& invocation) {
    if (invocation.args.is_object()) {
        return std::nullopt;
    }
    return fmt::format(
        "invalid args for command `{}`: an object of named arguments is expected, "
        "not {}",
        invocation.command, invocation.args.type_name());
}

}  // namespace mirvak::detail
