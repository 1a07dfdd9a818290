#pragma once
// A new build of the program's own executable: where its download goes, and
// how it takes the running executable's place before the program restarts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/result.hpp"

namespace mirvak::updater {

// The download list's name for the program's own executable.
inline constexpr std::string_view kExecutableName = "mirvak-vpn.exe";

// A fresh path ".tmp" + 6 random letters and digits in the temporary folder:
// the file is created new (never reusing a taken name) and deleted again, so
// only the path remains. Fails with "Failed to create temp file: {}".
Result<std::filesystem::path, std::string> executable_temp_target();

enum class Finish { Done, Restarting };

// Nothing pending: Done. Otherwise verifies the downloaded file's signature
// against the running executable's signer (a failing file is removed), puts it
// in the executable's place, arranges the restart and asks the app to exit(0):
// Restarting, and the caller must not answer the page.
Result<Finish, std::string> replace_and_restart(const std::optional<std::filesystem::path>& pending,
                                                const std::filesystem::path& executable,
                                                AppHandle& app);

}  // namespace mirvak::updater
