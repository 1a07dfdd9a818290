/*
 * Answers the page with the identifier from get_hwid; reject is never called.
 */
#include "handlers/device_handler.hpp"

#include "device/hwid.hpp"

namespace mirvak {

boost::asio::awaitable<void> get_hwid_command(Invocation invocation) {
    auto hwid = co_await get_hwid();
    invocation.resolve(std::move(hwid));
}

}  // namespace mirvak
