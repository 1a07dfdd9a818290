#pragma once
// The page commands that drive the connection: each checks what the page sent,
// queues one command on the VPN manager's channel with a one-shot reply and hands
// the reply back to the page.

#include <boost/asio/awaitable.hpp>

#include "handlers/invocation.hpp"

namespace mirvak {

// The command bodies, as the dispatcher starts them.
boost::asio::awaitable<void> connect_vpn(Invocation invocation);
boost::asio::awaitable<void> disconnect_vpn(Invocation invocation);

// Answers at once, on the calling thread, while the manager is idle with nothing
// queued; otherwise queues a status command like the others and answers from a task.
void status_vpn(Invocation& invocation);
// Raises the cancel flag and wakes its waiters; sends nothing to the manager.
void disable_method(Invocation& invocation);

}  // namespace mirvak
