#pragma once
// Clearing the system's DNS client cache, once per program start.

#include <boost/asio/awaitable.hpp>

namespace mirvak::platform {

// Runs the system's flush tool without a window and without output anywhere,
// waits for it and ignores how it ended; a tool that cannot be started is only
// a warning in the program log. Never fails.
boost::asio::awaitable<void> flush_dns();

}  // namespace mirvak::platform
