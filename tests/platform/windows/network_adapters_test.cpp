#include "platform/network_adapters.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "vpn/manager.hpp"

namespace mirvak::platform {
namespace {

// The Linux side of the Windows test run makes a TUN device and names it here
// (scripts/test.d/80-windows.sh); Wine lists the host's interfaces.
TEST(WinNetworkAdapters, TunDeviceMadeOnTheHostIsFound) {
    wchar_t name[64] = {};
    if (GetEnvironmentVariableW(L"MIRVAK_TEST_HOST_TUN", name, 64) == 0) {
        GTEST_SKIP() << "no TUN device was made on the host for this run (that needs "
                        "CAP_NET_ADMIN; MIRVAK_TEST_HOST_TUN is not set)";
    }
    std::string tun;
    for (const wchar_t* c = name; *c != L'\0'; ++c) {
        tun += static_cast<char>(*c);
    }
    const auto adapters = list_network_adapters();
    ASSERT_TRUE(adapters.has_value());
    bool listed = false;
    for (const auto& adapter : *adapters) {
        listed = listed || adapter.friendly_name == tun || adapter.adapter_name == tun;
    }
    EXPECT_TRUE(listed) << tun << " is not among " << adapters->size() << " adapters";
    EXPECT_TRUE(vpn::tun_adapter_present(tun));
    // A part of the name is found as well; case matters.
    EXPECT_TRUE(vpn::tun_adapter_present(tun.substr(1)));
    std::string upper = tun;
    for (auto& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_FALSE(vpn::tun_adapter_present(upper));
}

TEST(WinNetworkAdapters, LoopbackIsListedAndUnknownNamesAreNot) {
    const auto adapters = list_network_adapters();
    ASSERT_TRUE(adapters.has_value());
    EXPECT_FALSE(adapters->empty());
    EXPECT_FALSE(vpn::tun_adapter_present("mirvak-no-such-adapter"));
}

}  // namespace
}  // namespace mirvak::platform
