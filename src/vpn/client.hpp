#pragma once
// The manager's client side: each request queues one command on the manager's
// channel with a one-shot reply and waits for that reply.

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/result.hpp"
#include "vpn/connect_request.hpp"
#include "vpn/manager.hpp"

namespace mirvak::vpn {

// Vpn "vpn actor is gone" when the channel is closed, "vpn actor dropped reply"
// when the manager dropped the reply.
boost::asio::awaitable<Result<void>> request_connect(const VpnManager& manager,
                                                     ConnectRequest request);
// Raises the cancel flag before anything else.
boost::asio::awaitable<Result<void>> request_disconnect(const VpnManager& manager);
boost::asio::awaitable<Result<VpnStatus>> request_status(const VpnManager& manager);

}  // namespace mirvak::vpn
