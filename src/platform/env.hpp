#pragma once
// Process environment and command line as the commands read them.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/utf8.hpp"

namespace mirvak::platform {

// The variable's raw value (bytes on Linux, UTF-8 of the wide value on Windows),
// or nothing when it is not set.
std::optional<std::string> env_raw(const char* name);

// The variable's value as a path, unchanged even when it is not valid Unicode
// (bytes on Linux, the wide value on Windows), or nothing when it is not set.
std::optional<std::filesystem::path> env_path(const char* name);

// The variable's value when it is set and valid Unicode, else nothing.
std::optional<std::string> env_unicode(const char* name);

// The process's command-line arguments, program path first; an argument that is
// not valid Unicode is nothing.
std::vector<std::optional<std::string>> command_line();

// The number of the user the process runs as; 0 on Windows, whose per-user
// folders already tell users apart.
unsigned user_id();

}  // namespace mirvak::platform
