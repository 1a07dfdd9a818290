#pragma once
// The device identifier: SHA-256 of the user name, the computer name and the
// disk drives' serial numbers. It never fails; a part that cannot be read is
// left out.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/disk_serials.hpp"

namespace mirvak {

// The disk part of the tool's standard output: every "SerialNumber" removed,
// then white space trimmed from both ends; nothing for output that is not UTF-8.
std::optional<std::string> disk_part(std::string_view tool_output);

// USERNAME, COMPUTERNAME and the disk part as the tool reports it, digested:
// 64 lower-case hexadecimal digits (blocking: runs the tool to its end).
std::string compute_hwid(const platform::DiskSerialTool& tool = platform::disk_serial_tool());

// The identifier, computed on the blocking pool; the names alone when the tool
// cannot be run there.
boost::asio::awaitable<std::string> get_hwid();

}  // namespace mirvak
