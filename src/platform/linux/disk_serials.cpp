#include "platform/disk_serials.hpp"

#include "platform/system_tools.hpp"

namespace mirvak::platform {

DiskSerialTool disk_serial_tool() {
    // Whole drives only (no partitions), one serial per line, no header.
    return {system_tool("lsblk"), {"--nodeps", "--noheadings", "--output", "SERIAL"}};
}

}  // namespace mirvak::platform
