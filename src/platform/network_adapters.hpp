#pragma once
// The network adapters of this machine as name pairs.

#include <optional>
#include <string>
#include <vector>

namespace mirvak::platform {

struct NetworkAdapter {
    // The system's adapter name, raw bytes (not necessarily UTF-8).
    std::string adapter_name;
    // The name shown to users, UTF-8; at most 512 UTF-16 units of the system's
    // text, invalid units replaced by U+FFFD.
    std::string friendly_name;
};

// Every adapter in the system's order; nothing when the query fails.
std::optional<std::vector<NetworkAdapter>> list_network_adapters();

}  // namespace mirvak::platform
