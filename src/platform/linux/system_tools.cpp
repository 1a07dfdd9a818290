#include "platform/system_tools.hpp"

namespace mirvak::platform {

std::filesystem::path system_tool(const std::filesystem::path& relative) {
    return std::filesystem::path("/usr/bin") / relative;
}

}  // namespace mirvak::platform
