// Under Wine the process is a Linux process: the stand-in asks the Linux kernel for
// a TUN device directly (raw system calls; Wine has no call for it), and Wine then
// lists that device among the adapters, as the engine's adapter would be listed on
// Windows. Windows itself would need an adapter driver, which the stand-in has not.

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "tun.hpp"

namespace {

bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::int64_t linux_call(std::int64_t number, std::int64_t a, std::int64_t b, std::int64_t c) {
    std::int64_t result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return result;
}

constexpr std::int64_t kOpen = 2;
constexpr std::int64_t kIoctl = 16;
constexpr std::int64_t kReadWrite = 02;
constexpr std::int64_t kCloseOnExec = 02000000;
constexpr std::int64_t kTunSetIff = 0x400454ca;
constexpr std::int16_t kIffTun = 0x0001;
constexpr std::int16_t kIffNoPi = 0x1000;

struct InterfaceRequest {
    char name[16];
    std::int16_t flags;
    char rest[22];
};

}  // namespace

bool create_tun(const std::string& name, std::string& error) {
    if (!under_wine()) {
        error = "no adapter driver on this system";
        return false;
    }
    static const char kDevice[] = "/dev/net/tun";
    const std::int64_t fd =
        linux_call(kOpen, reinterpret_cast<std::intptr_t>(kDevice), kReadWrite | kCloseOnExec, 0);
    if (fd < 0) {
        error = "open /dev/net/tun: errno " + std::to_string(-fd);
        return false;
    }
    InterfaceRequest request{};
    std::strncpy(request.name, name.c_str(), sizeof request.name - 1);
    request.flags = kIffTun | kIffNoPi;
    const std::int64_t done =
        linux_call(kIoctl, fd, kTunSetIff, reinterpret_cast<std::intptr_t>(&request));
    if (done != 0) {
        error = "configure tun interface: errno " + std::to_string(-done);
        return false;
    }
    return true;
}

void wait_forever() {
    for (;;) {
        Sleep(INFINITE);
    }
}
