#pragma once
// The user's known folders and the running program's own path.
// Linux: the XDG base and user folders; Windows: the shell's known folders.

#include <filesystem>

#include "core/error.hpp"
#include "core/result.hpp"

namespace mirvak::platform {

// Per-user data that stays on this machine (LocalAppData; XDG data home).
Result<std::filesystem::path> local_app_data();
// Per-user data that may follow the user (RoamingAppData; on Linux the XDG data
// home as well, there being no roaming profile).
Result<std::filesystem::path> roaming_app_data();
// The user's desktop (Desktop; XDG_DESKTOP_DIR, else ~/Desktop).
Result<std::filesystem::path> desktop_dir();
// The folder for temporary files.
Result<std::filesystem::path> temp_dir();
// The full path of the running executable.
Result<std::filesystem::path> current_exe();

}  // namespace mirvak::platform
