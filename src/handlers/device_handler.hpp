#pragma once
// The device identifier command.

#include <boost/asio/awaitable.hpp>

#include "handlers/invocation.hpp"

namespace mirvak {

// Answers the device identifier; never fails.
boost::asio::awaitable<void> get_hwid_command(Invocation invocation);

}  // namespace mirvak
