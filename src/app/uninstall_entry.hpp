#pragma once
// The program's entry in the system's list of installed programs.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/result.hpp"
#include "platform/registry.hpp"

namespace mirvak::app {

// The key under the local-machine hive.
inline constexpr std::string_view UNINSTALL_KEY =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MirvakVPN";

struct UninstallEntry {
    std::string display_name;
    std::string display_version;
    std::string publisher;
    std::string install_location;
    std::string display_icon;
    std::string uninstall_string;  // a bare path: no quotes, no arguments
};

// Creates or opens the key and writes the six values; the first failed write ends it,
// leaving the values before it written and values of other names untouched.
// Failures are AppError::Platform.
Result<void> register_uninstall_entry(const UninstallEntry& entry);

// Writes one string value: "set <name>: <system error>" on failure.
Result<void> set_uninstall_value(platform::RegistryKey& key, std::string_view name,
                                 std::string_view value);

}  // namespace mirvak::app
