#pragma once
// The page commands that drive the connection: each checks what the page sent,
// queues one command on the VPN manager's channel with a one-shot reply and hands
// the reply back to the page.

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "handlers/invocation.hpp"
#include "vpn/manager.hpp"

namespace mirvak {

// The command bodies, as the dispatcher starts them.
boost::asio::awaitable<void> connect_vpn(Invocation invocation);
boost::asio::awaitable<void> disconnect_vpn(Invocation invocation);
boost::asio::awaitable<void> status_vpn(Invocation invocation);

// Raises the cancel flag and wakes its waiters; sends nothing to the manager.
void disable_method(Invocation& invocation);

namespace vpn {

// Vpn "vpn actor is gone" when the channel is closed, "vpn actor dropped reply"
// when the manager dropped the reply.
boost::asio::awaitable<Result<void>> request_connect(const VpnManager& manager,
                                                     ConnectRequest request);
// Raises the cancel flag before anything else.
boost::asio::awaitable<Result<void>> request_disconnect(const VpnManager& manager);
boost::asio::awaitable<Result<VpnStatus>> request_status(const VpnManager& manager);

}  // namespace vpn
}  // namespace mirvak
