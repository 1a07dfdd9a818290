#pragma once
// The check every page invocation passes before any handler runs.

#include <optional>
#include <string>
#include <string_view>

#include "app/capability.hpp"

namespace mirvak::shell {

inline constexpr std::string_view kModulePrefix = "plugin:";

// Nothing when the call may go on, else the text to reject it with. Module
// commands ("plugin:...") need a row of the capability for the calling
// window's label; the program's own commands pass. Nothing passes for a page
// that is not on the program's own origin.
std::optional<std::string> refuse_invocation(const Capability& capability, std::string_view command,
                                             std::string_view window_label, bool own_origin);

}  // namespace mirvak::shell
