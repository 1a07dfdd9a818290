#pragma once
// Self-install: a program started from anywhere but the install folder copies its
// executable there, puts a desktop shortcut to the copy, starts the copy and lets
// the first process end.

#include <boost/asio/awaitable.hpp>
#include <filesystem>

#include "core/error.hpp"
#include "core/result.hpp"

namespace mirvak::app {

inline constexpr const char* INSTALLED_EXE_NAME = "mirvak-vpn.exe";
inline constexpr const char* SHORTCUT_NAME = "Mirvak VPN";

// True when the copy was made and started (the caller ends the process with 0);
// false when the program already runs from inside the install folder.
boost::asio::awaitable<Result<bool>> install_self();

// A desktop shortcut to `target`, working in its folder. Failures are Platform.
boost::asio::awaitable<Result<void>> create_desktop_shortcut(const std::filesystem::path& target);

// Platform "copy <source> → <target>: <error>".
AppError copy_error(const std::filesystem::path& source, const std::filesystem::path& target,
                    const IoError& error);

// Whether `path` lies in `folder` or below it, comparing whole components: a
// neighbour whose name merely begins like the folder is outside. Drive letters
// compare without regard to case; nothing is resolved on disk.
bool is_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

enum class SelfInstallOutcome { Relaunched, GoOn };

// The first step of start-up: runs install_self on a runtime of its own and waits
// for it, writes "self-install failed: <error>" to standard error when it fails, and
// shuts the runtime down before returning.
SelfInstallOutcome run_self_install();

}  // namespace mirvak::app
