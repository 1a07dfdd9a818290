/*
 * Sends a single ICMP echo request through the Windows IP helper and waits for its answer. The
 * kind of address picks the IPv4 or IPv6 variant of the handle, the send call and the reply
 * record, while the options and the reply buffer are prepared once for both. The result is the
 * round-trip time in milliseconds or a text naming the step that failed. A call that yields no
 * reply and a reply that carries an error status are told apart by that step name.
 */
#include "platform/icmp.hpp"

// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>
// clang-format on

#include <fmt/format.h>

#include <cstddef>
#include <cstring>

#include "core/error.hpp"

namespace mirvak::platform {

namespace {

constexpr UCHAR kDontFragment = 0x02;         // IP_FLAG_DF
constexpr std::size_t kStatusBlockSize = 16;  // IO_STATUS_BLOCK on x86-64

// The IPv6 echo reply record (MinGW's headers lack it): a packed 26-byte address,
// then the status and the round-trip time.
#pragma pack(push, 1)
struct Ipv6ReplyAddress {
    USHORT port;
    ULONG flow_info;
    USHORT address[8];
    ULONG scope_id;
};
#pragma pack(pop)
struct Icmpv6EchoReply {
    Ipv6ReplyAddress address;
    ULONG status;
    unsigned int round_trip_time;
};
// The system writes this record, so the layout must match to the byte. Packed, the address takes 2
// + 4 + 16 + 4 = 26 bytes; the outer struct is not packed, so two bytes of padding put the status
// at 28 and the total comes to 36.
static_assert(sizeof(Ipv6ReplyAddress) == 26 && offsetof(Icmpv6EchoReply, status) == 28 &&
              sizeof(Icmpv6EchoReply) == 36);

std::string os_error(std::string_view step, DWORD code) {
    return fmt::format("{}: {}", step, IoError::from_os(static_cast<int>(code)).display());
}

// Closes the echo handle on every road.
class IcmpHandle {
public:
    explicit IcmpHandle(HANDLE handle) : handle_(handle) {}
    IcmpHandle(const IcmpHandle&) = delete;
    IcmpHandle& operator=(const IcmpHandle&) = delete;
    ~IcmpHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            IcmpCloseHandle(handle_);
        }
    }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// A reply can arrive and still report a failure, for instance from a router where the TTL ran out,
// so the status is checked before the time is believed.
Result<std::uint32_t, std::string> reply_status(ULONG status, ULONG round_trip) {
    if (status != IP_SUCCESS) {
        return fail(os_error("echo reply", status));
    }
    return static_cast<std::uint32_t>(round_trip);
}

}  // namespace

Result<std::uint32_t, std::string> icmp_echo(const IpAddress& address, const EchoOptions& options) {
    const bool v6 = std::holds_alternative<Ipv6Address>(address);
    IcmpHandle handle(v6 ? Icmp6CreateFile() : IcmpCreateFile());
    if (handle.get() == INVALID_HANDLE_VALUE) {
        return fail(os_error(v6 ? "Icmp6CreateFile" : "IcmpCreateFile", GetLastError()));
    }
    IP_OPTION_INFORMATION information{};
    information.Ttl = options.ttl;
    information.Tos = 0;
    information.Flags = options.dont_fragment ? kDontFragment : 0;
    information.OptionsSize = 0;
    information.OptionsData = nullptr;

    // Room for one reply with the echoed payload, an ICMP error's worth more and the
    // status block the call keeps there.
    const std::size_t reply_size = (v6 ? sizeof(Icmpv6EchoReply) : sizeof(ICMP_ECHO_REPLY)) +
                                   options.payload.size() + 8 + kStatusBlockSize + 64;
    // Made of 8-byte units so that the reply records are aligned, with the size rounded up. An
    // IPv6 echo with 32 payload bytes needs 36 + 32 + 8 + 16 + 64 = 156 bytes, which becomes 20
    // units or 160 bytes.
    std::vector<ULONGLONG> reply((reply_size + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
    const auto timeout = static_cast<DWORD>(options.timeout.count());
    auto* payload = const_cast<std::uint8_t*>(options.payload.data());
    const auto payload_size = static_cast<WORD>(options.payload.size());
    const auto reply_bytes = static_cast<DWORD>(reply.size() * sizeof(ULONGLONG));

    if (v6) {
        // Left without an address, so the system chooses the source.
        sockaddr_in6 source{};
        source.sin6_family = AF_INET6;
        sockaddr_in6 target{};
        target.sin6_family = AF_INET6;
        std::memcpy(&target.sin6_addr, std::get<Ipv6Address>(address).data(), 16);
        // With no event and no completion routine the call blocks until a reply or the time-out,
        // so the buffer, payload and options on this stack stay valid throughout. It returns the
        // number of replies, and zero means the reason is in GetLastError.
        const DWORD count =
            Icmp6SendEcho2(handle.get(), nullptr, nullptr, nullptr, &source, &target, payload,
                           payload_size, &information, reply.data(), reply_bytes, timeout);
        if (count == 0) {
            return fail(os_error("Icmp6SendEcho2", GetLastError()));
        }
        const auto* answer = reinterpret_cast<const Icmpv6EchoReply*>(reply.data());
        return reply_status(answer->status, answer->round_trip_time);
    }
    IPAddr target = 0;
    // Copied byte for byte, since the call expects the address in network order.
    std::memcpy(&target, std::get<Ipv4Address>(address).data(), 4);
    const DWORD count =
        IcmpSendEcho2(handle.get(), nullptr, nullptr, nullptr, target, payload, payload_size,
                      &information, reply.data(), reply_bytes, timeout);
    if (count == 0) {
        return fail(os_error("IcmpSendEcho2", GetLastError()));
    }
    const auto* answer = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply.data());
    return reply_status(answer->Status, answer->RoundTripTime);
}

}  // namespace mirvak::platform
