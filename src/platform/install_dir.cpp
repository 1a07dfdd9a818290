/*
 * Joins a fixed folder name to what env_path yields for APPDATA, or turns its absence into an
 * error.
 */
#include "platform/install_dir.hpp"

#include "platform/env.hpp"

namespace mirvak::platform {

Result<std::filesystem::path> install_dir() {
    auto appdata = env_path("APPDATA");
    if (!appdata) {
        return fail(AppError::platform("APPDATA is not set"));
    }
    return *appdata / "mirvak-vpn";
}

}  // namespace mirvak::platform
