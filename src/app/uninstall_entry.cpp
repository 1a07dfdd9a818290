/*
 * Writes the program's uninstall values under the local-machine hive, where Windows normally
 * demands elevated rights. register_uninstall_entry opens the key, passes each value through
 * set_uninstall_value and closes the key again.
 */
#include "app/uninstall_entry.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace mirvak::app {

Result<void> set_uninstall_value(platform::RegistryKey& key, std::string_view name,
                                 std::string_view value) {
    auto written = platform::set_registry_string(key, name, value);
    if (!written) {
        return fail(AppError::platform(fmt::format("set {}: {}", name, written.error().display())));
    }
    return {};
}

Result<void> register_uninstall_entry(const UninstallEntry& entry) {
    auto key = platform::create_registry_key(platform::RegistryHive::LocalMachine, UNINSTALL_KEY);
    if (!key) {
        return fail(
            AppError::platform(fmt::format("open HKLM uninstall key: {}", key.error().display())));
    }
    // The table holds pointers into entry, not copies, and its order decides which values exist
    // after a failure: if "Publisher" fails, the two display values are already written.
    const std::array<std::pair<std::string_view, const std::string*>, 6> values{{
        {"DisplayName", &entry.display_name},
        {"DisplayVersion", &entry.display_version},
        {"Publisher", &entry.publisher},
        {"DisplayIcon", &entry.display_icon},
        {"UninstallString", &entry.uninstall_string},
        {"InstallLocation", &entry.install_location},
    }};
    Result<void> outcome;
    for (const auto& [name, value] : values) {
        outcome = set_uninstall_value(*key, name, *value);
        if (!outcome) {
            break;
        }
    }
    // The loop breaks instead of returning, so the key is closed after a failure as well as after
    // success.
    platform::close_registry_key(*key);
    return outcome;
}

}  // namespace mirvak::app
