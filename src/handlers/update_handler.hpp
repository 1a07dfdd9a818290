#pragma once
// The updater's page commands. Their failures reject with the updater's bare
// text (a JSON string), never with an error object.

#include <boost/asio/awaitable.hpp>

#include "handlers/invocation.hpp"

namespace mirvak {

boost::asio::awaitable<void> check_updates_command(Invocation invocation);
// Answers true, or nothing at all when a new executable was installed and the
// program restarts.
boost::asio::awaitable<void> get_update_command(Invocation invocation);

}  // namespace mirvak
