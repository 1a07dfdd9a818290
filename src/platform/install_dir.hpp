#pragma once
// The install folder: "mirvak-vpn" under the folder that APPDATA names. Each caller
// asks anew; nothing here touches the file system.

#include <filesystem>

#include "core/error.hpp"
#include "core/result.hpp"

namespace mirvak::platform {

// APPDATA unchanged (even when not valid Unicode) joined with "mirvak-vpn", or
// Platform "APPDATA is not set".
Result<std::filesystem::path> install_dir();

}  // namespace mirvak::platform
