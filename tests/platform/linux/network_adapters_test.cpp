/*
 * Checks that listing the network adapters succeeds and includes the loopback interface, whose
 * adapter name and friendly name are both "lo" on Linux.
 */
#include "platform/network_adapters.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace mirvak::platform {
namespace {

TEST(NetworkAdapters, ListsLoopback) {
    const auto adapters = list_network_adapters();
    ASSERT_TRUE(adapters.has_value());
    EXPECT_TRUE(std::any_of(adapters->begin(), adapters->end(), [](const NetworkAdapter& a) {
        return a.adapter_name == "lo" && a.friendly_name == "lo";
    }));
}

}  // namespace
}  // namespace mirvak::platform
