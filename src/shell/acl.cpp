/*
 * Answers with a refusal text or nothing, testing the origin first so that the capability is asked
 * only about module commands from own pages.
 */
#include "shell/acl.hpp"

#include <fmt/format.h>

namespace mirvak::shell {

std::optional<std::string> refuse_invocation(const Capability& capability, std::string_view command,
                                             std::string_view window_label, bool own_origin) {
    // substr stops at the end of the text, so a command shorter than the prefix simply compares
    // unequal.
    const bool module_command = command.substr(0, kModulePrefix.size()) == kModulePrefix;
    if (own_origin && (!module_command || capability.allows(command, window_label))) {
        return std::nullopt;
    }
    return fmt::format("Command {} not allowed by ACL", command);
}

}  // namespace mirvak::shell
