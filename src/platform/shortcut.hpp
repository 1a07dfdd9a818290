#pragma once
// Desktop shortcuts: a launcher for an installed program on the user's desktop.
// Windows writes a shell link through a PowerShell script that reads its paths from
// the environment; Linux writes a desktop-entry launcher.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/result.hpp"
#include "core/utf8.hpp"
#include "platform/crypto.hpp"

namespace mirvak::platform {

// Makes a shell link from MRVK_LNK (the link file), MRVK_TARGET and MRVK_CWD, so that
// no path ever becomes part of the command line's script text.
inline constexpr std::string_view SHORTCUT_SCRIPT =
    "\n"
    "$ErrorActionPreference = 'Stop'\n"
    "$WshShell = New-Object -ComObject WScript.Shell\n"
    "$Shortcut = $WshShell.CreateShortcut($env:MRVK_LNK)\n"
    "$Shortcut.TargetPath = $env:MRVK_TARGET\n"
    "$Shortcut.WorkingDirectory = $env:MRVK_CWD\n"
    "$Shortcut.Save()\n";

// A script in the form PowerShell's -EncodedCommand takes: UTF-16LE, then base64.
inline std::string powershell_encoded_command(std::string_view script) {
    return base64_encode(utf16le_bytes(script));
}

// Puts a launcher named `name` into `desktop` that starts `target` in `working_dir`
// with no arguments, replacing one of that name. Failures are AppError::Platform.
boost::asio::awaitable<Result<void>> create_shortcut(const std::filesystem::path& desktop,
                                                     std::string_view name,
                                                     const std::filesystem::path& target,
                                                     const std::filesystem::path& working_dir);

#ifdef _WIN32
// The same through the given PowerShell executable; create_shortcut starts the
// system's own by full path.
boost::asio::awaitable<Result<void>> create_shortcut_with(const std::filesystem::path& powershell,
                                                          const std::filesystem::path& desktop,
                                                          std::string_view name,
                                                          const std::filesystem::path& target,
                                                          const std::filesystem::path& working_dir);
#endif

}  // namespace mirvak::platform
