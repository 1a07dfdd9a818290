/*
 * Asks the Linux kernel for a named TUN interface, reporting failure as errno text, and can then
 * park the calling thread.
 */
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tun.hpp"

bool create_tun(const std::string& name, std::string& error) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = "open /dev/net/tun: " + std::string(std::strerror(errno));
        return false;
    }
    ifreq request;
    std::memset(&request, 0, sizeof request);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    // Copies at most 15 bytes, so the sixteenth stays zero from the memset and ends the name.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        error = "configure tun interface: " + std::string(std::strerror(errno));
        return false;
    }
    return true;  // the descriptor stays open: the device lives as long as the process
}

void wait_forever() {
    // pause returns once a signal handler has run, so the loop goes back to waiting.
    for (;;) {
        ::pause();
    }
}
