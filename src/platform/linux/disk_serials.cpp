#include "platform/disk_serials.hpp"

namespace mirvak::platform {

DiskSerialTool disk_serial_tool() {
    // Whole drives only (no partitions), one serial per line, no header.
    return {"lsblk", {"--nodeps", "--noheadings", "--output", "SERIAL"}};
}

}  // namespace mirvak::platform
