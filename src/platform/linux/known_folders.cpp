/*
 * Finds the per-user folders, the temporary folder and the program's own path. Folder lookups fall
 * through a chain of sources: an absolute environment variable first, then, for the desktop, the
 * user-dirs file, and last a fixed name under the home folder. The home folder itself comes from
 * HOME or the password database. Nothing is created or checked for existence in the code here.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/env.hpp"

namespace mirvak::platform {

namespace fs = std::filesystem;

namespace {

// XDG folders given as relative paths are invalid and must be ignored.
std::optional<fs::path> absolute_env(const char* name) {
    auto value = env_path(name);
    if (!value || value->empty() || !value->is_absolute()) {
        return std::nullopt;
    }
    return value;
}

Result<fs::path> home_dir() {
    if (auto home = absolute_env("HOME")) {
        return *home;
    }
    // sysconf gives -1 when the system sets no limit, so 16384 bytes stand in.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // getpwuid_r also returns 0 when the user has no entry; a null result tells that case apart.
    // The entry's strings lie in the buffer, so the path must be copied out before returning.
    if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return fs::path(found->pw_dir);
    }
    return fail(AppError::platform("home folder not found"));
}

// With home /home/u, XDG_DATA_HOME=/data gives /data, while an unset variable or the relative
// "data" gives /home/u/.local/share.
Result<fs::path> xdg_dir(const char* variable, const char* fallback_under_home) {
    if (auto dir = absolute_env(variable)) {
        return *dir;
    }
    auto home = home_dir();
    if (!home) {
        return home;
    }
    return *home / fallback_under_home;
}

// XDG_DESKTOP_DIR from user-dirs.dirs: a line XDG_DESKTOP_DIR="$HOME/Desktop" or
// XDG_DESKTOP_DIR="/absolute/path".
std::optional<fs::path> user_dirs_desktop(const fs::path& config_home, const fs::path& home) {
    std::ifstream file(config_home / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
    // A later usable line replaces an earlier one; a missing file leaves this empty.
    std::optional<fs::path> found;
    while (std::getline(file, line)) {
        std::string_view rest = line;
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
            rest.remove_prefix(1);
        }
        if (!rest.starts_with(kKey)) {
            continue;
        }
        rest.remove_prefix(kKey.size());
        if (rest.size() < 2 || rest.front() != '"' || rest.find('"', 1) == std::string_view::npos) {
            continue;
        }
        rest = rest.substr(1, rest.find('"', 1) - 1);
        if (rest.starts_with("$HOME")) {
            rest.remove_prefix(5);
            // "$HOME" alone means the home folder, but "$HOMEX/a" names another variable and is
            // skipped.
            if (!rest.empty() && rest.front() != '/') {
                continue;
            }
            // Joined as text: the path operator / would drop home, since "/Desktop" is absolute.
            found = fs::path(home.native() + std::string(rest));
        } else if (rest.starts_with("/")) {
            found = fs::path(std::string(rest));
        }
    }
    return found;
}

Result<fs::path> config_home() {
    return xdg_dir("XDG_CONFIG_HOME", ".config");
}

}  // namespace

Result<fs::path> local_app_data() {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

// Linux keeps no separate roaming profile: per-user data lives in the data home.
Result<fs::path> roaming_app_data() {
    return local_app_data();
}

Result<fs::path> desktop_dir() {
    if (auto dir = absolute_env("XDG_DESKTOP_DIR")) {
        return *dir;
    }
    auto home = home_dir();
    if (!home) {
        return home;
    }
    // A failure here is not fatal; the plain Desktop folder still serves.
    auto config = config_home();
    if (config) {
        if (auto dir = user_dirs_desktop(*config, *home)) {
            return *dir;
        }
    }
    return *home / "Desktop";
}

Result<fs::path> temp_dir() {
    std::error_code error;
    fs::path dir = fs::temp_directory_path(error);
    if (error) {
        return fail(AppError::io(IoError::from_os(error.value())));
    }
    return dir;
}

Result<fs::path> current_exe() {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return fail(AppError::io(IoError::from_os(error.value())));
    }
    return exe;
}

}  // namespace mirvak::platform
