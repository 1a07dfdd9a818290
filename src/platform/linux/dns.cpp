/*
 * Has resolvectl drop the system's cached DNS answers, running it as a child process with its
 * output discarded and waiting for its end through run_blocking; a tool that cannot be started is
 * only logged.
 */
#include "platform/dns.hpp"

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/child_process.hpp"
#include "platform/system_tools.hpp"

namespace mirvak::platform {

namespace {
constexpr std::string_view kTarget = "mirvak_vpn_lib::platform::windows::dns";
}

boost::asio::awaitable<void> flush_dns() {
    auto child = ChildProcess::spawn(
        {system_tool("resolvectl"), {"flush-caches"}, Stdio::Inherit, Stdio::Null, Stdio::Null});
    if (!child) {
        log::warn(kTarget, "flush_dns: spawn failed: {}", child.error().display());
        co_return;
    }
    // How the tool ended does not matter.
    (void)co_await runtime::run_blocking([&child] { (void)child->wait(); });
}

}  // namespace mirvak::platform
