#include "platform/network_adapters.hpp"

#include <net/if.h>

namespace mirvak::platform {

std::optional<std::vector<NetworkAdapter>> list_network_adapters() {
    // Unlike getifaddrs, this lists interfaces that have no address yet, as a
    // freshly made TUN device is.
    struct if_nameindex* list = ::if_nameindex();
    if (list == nullptr) {
        return std::nullopt;
    }
    std::vector<NetworkAdapter> adapters;
    for (const struct if_nameindex* entry = list; entry->if_index != 0 && entry->if_name != nullptr;
         ++entry) {
        // Linux interfaces have one name; it serves as both.
        adapters.push_back({entry->if_name, entry->if_name});
    }
    ::if_freenameindex(list);
    return adapters;
}

}  // namespace mirvak::platform
