#pragma once
// Tests that make or look for the TUN device run in a network namespace of their
// own where they can, so that parallel runs (and the machine's own interfaces)
// never see each other's "mirvak-tun".

#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

namespace mirvak::testing {

inline bool has_net_admin() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

// Moves this process into a new network namespace when it still has a single
// thread (threads made earlier would stay behind). True when it did.
inline bool enter_private_network() {
    std::size_t threads = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++threads;
    }
    return threads == 1 && ::unshare(CLONE_NEWNET) == 0;
}

}  // namespace mirvak::testing
