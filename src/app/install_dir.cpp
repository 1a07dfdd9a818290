/*
 * Derives the per-user install folder from APPDATA; it only builds the path and creates nothing on
 * disk.
 */
#include "app/install_dir.hpp"

#include "platform/env.hpp"

namespace mirvak::app {

Result<std::filesystem::path> install_dir() {
    auto appdata = platform::env_path("APPDATA");
    if (!appdata) {
        return fail(AppError::platform("APPDATA is not set"));
    }
    return *appdata / "mirvak-vpn";
}

}  // namespace mirvak::app
