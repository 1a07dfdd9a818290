#pragma once
// A new build of the program's own executable: where its download goes, and
// how it takes the running executable's place before the program restarts.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "platform/file.hpp"

namespace mirvak::updater {

// The download list's name for the program's own executable.
inline constexpr std::string_view kExecutableName = "mirvak-vpn.exe";

// The new executable's download, held open from its first byte through its
// signature check to its copy into place, so that what was checked is what is
// installed: a file created new with owner-only access in a folder made new for
// it (".tmp" + 6 random letters and digits in the temporary folder, owner-only
// on Linux; the temporary folder is the user's own on Windows).
struct PendingExecutable {
    std::filesystem::path path;
    std::shared_ptr<platform::File> file;
};

// Fails with "Failed to create temp file: {}".
Result<PendingExecutable, std::string> create_executable_temp();

enum class Finish { Done, Restarting };

// Nothing pending: Done. Otherwise verifies the downloaded file's signature
// against the running executable's signer (a failing file is removed), puts it
// in the executable's place, arranges the restart and asks the app to exit(0):
// Restarting, and the caller must not answer the page.
Result<Finish, std::string> replace_and_restart(const std::optional<PendingExecutable>& pending,
                                                const std::filesystem::path& executable,
                                                AppHandle& app);

}  // namespace mirvak::updater
