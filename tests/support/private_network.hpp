#pragma once
// Tests that make or look for the TUN device run in a network namespace of their
// own where they can, so that parallel runs (and the machine's own interfaces)
// never see each other's "mirvak-tun".

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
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

// Makes and drops TUN devices of its own until that is quick again: the kernel
// serialises device registration with the teardown of namespaces that ended
// elsewhere, and a test that then starts a timed wait for a device would lose it.
inline void wait_for_device_registration() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        const auto start = std::chrono::steady_clock::now();
        const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, "mirvak-warmup", IFNAMSIZ - 1);
        const int made = ::ioctl(fd, TUNSETIFF, &request);
        ::close(fd);
        if (made != 0 ||
            std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200)) {
            return;
        }
    }
}

}  // namespace mirvak::testing
