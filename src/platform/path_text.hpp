#pragma once
// A file-system path as UTF-8 text for documents and logs.

#include <filesystem>
#include <string>

namespace mirvak::platform {

// The path as UTF-8; whatever is not valid Unicode becomes U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

}  // namespace mirvak::platform
