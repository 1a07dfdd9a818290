#pragma once
// The system tool that prints the serial numbers of the disk drives.

#include <filesystem>
#include <string>
#include <vector>

namespace mirvak::platform {

struct DiskSerialTool {
    std::filesystem::path program;  // a full path
    std::vector<std::string> args;
};

// Windows: "wmic diskdrive get serialnumber"; Linux: lsblk's serial column.
DiskSerialTool disk_serial_tool();

}  // namespace mirvak::platform
