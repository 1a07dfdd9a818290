#include "platform/path_text.hpp"

#include "core/utf8.hpp"

namespace mirvak::platform {

std::string path_text_lossy(const std::filesystem::path& path) {
    return mirvak::utf8_lossy(path.native());
}

}  // namespace mirvak::platform
