/*
 * Lists the network adapters with their system and friendly names. The system fills one buffer
 * with a linked list of records, which is then walked and copied into entries that own their text.
 * Failure gives nullopt, as distinct from an empty list.
 */
#include "platform/network_adapters.hpp"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <string_view>

#include "platform/windows/wide.hpp"

namespace mirvak::platform {

namespace {
constexpr ULONG kFirstBuffer = 15'360;
constexpr int kMaxCalls = 3;
constexpr std::size_t kMaxFriendlyUnits = 512;
constexpr ULONG kFlags = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                         GAA_FLAG_SKIP_DNS_SERVER;
}  // namespace

std::optional<std::vector<NetworkAdapter>> list_network_adapters() {
    std::vector<unsigned char> buffer(kFirstBuffer, 0);
    ULONG size = kFirstBuffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The adapter set can grow between two calls, so a size just reported may already be too
    // small. After three overflows the result is still an error and the function gives up.
    for (int call = 0; call < kMaxCalls; ++call) {
        result =
            ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                   reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
        if (result != ERROR_BUFFER_OVERFLOW) {
            break;
        }
        // Grown to what the call asked for; never shrunk.
        if (size > buffer.size()) {
            buffer.resize(size, 0);
        }
    }
    if (result != NO_ERROR) {
        return std::nullopt;
    }
    std::vector<NetworkAdapter> adapters;
    // The records and their strings point into the buffer, so it must not be resized from here on.
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        NetworkAdapter entry;
        if (adapter->AdapterName != nullptr) {
            entry.adapter_name = adapter->AdapterName;
        }
        if (adapter->FriendlyName != nullptr) {
            std::size_t units = 0;
            // Stops at the terminator or after 512 UTF-16 units, whichever comes first.
            while (units < kMaxFriendlyUnits && adapter->FriendlyName[units] != L'\0') {
                ++units;
            }
            entry.friendly_name =
                windows::to_utf8_lossy(std::wstring_view(adapter->FriendlyName, units));
        }
        adapters.push_back(std::move(entry));
    }
    return adapters;
}

}  // namespace mirvak::platform
