#include "platform/system_tools.hpp"

#include <sys/stat.h>

#include <array>

namespace mirvak::platform {

std::filesystem::path system_tool(const std::filesystem::path& relative) {
    // Folders only root may change; PATH may name any folder, the current one too.
    static constexpr std::array<const char*, 4> kFolders = {"/usr/sbin", "/usr/bin", "/sbin",
                                                            "/bin"};
    for (const char* folder : kFolders) {
        std::filesystem::path candidate = std::filesystem::path(folder) / relative;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            return candidate;
        }
    }
    // Missing everywhere: a full path that fails to start, never a search.
    return std::filesystem::path("/usr/bin") / relative;
}

}  // namespace mirvak::platform
