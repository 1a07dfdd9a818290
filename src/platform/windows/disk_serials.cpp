#include "platform/disk_serials.hpp"

namespace mirvak::platform {

DiskSerialTool disk_serial_tool() {
    return {"wmic", {"diskdrive", "get", "serialnumber"}};
}

}  // namespace mirvak::platform
