/*
 * Names the system's wmic.exe and the arguments that make it list disk serial numbers.
 */
#include "platform/disk_serials.hpp"

#include "platform/system_tools.hpp"

namespace mirvak::platform {

DiskSerialTool disk_serial_tool() {
    return {system_tool(std::filesystem::path("wbem") / "wmic.exe"),
            {"diskdrive", "get", "serialnumber"}};
}

}  // namespace mirvak::platform
