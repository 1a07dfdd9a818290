#include "platform/path_text.hpp"

#include "platform/windows/wide.hpp"

namespace mirvak::platform {

std::string path_text_lossy(const std::filesystem::path& path) {
    return windows::to_utf8_lossy(path.native());
}

}  // namespace mirvak::platform
