/*
 * Reads environment variables, the command line and the user id of this process; env_raw does the
 * lookup, and the other two environment readers convert or check its bytes.
 */
#include "platform/env.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace mirvak::platform {

std::optional<std::string> env_raw(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::filesystem::path> env_path(const char* name) {
    auto value = env_raw(name);
    if (!value) {
        return std::nullopt;
    }
    return std::filesystem::path(std::move(*value));
}

// Unset and not UTF-8 look the same to the caller; env_raw tells them apart.
std::optional<std::string> env_unicode(const char* name) {
    auto value = env_raw(name);
    if (!value || !mirvak::is_valid_utf8(*value)) {
        return std::nullopt;
    }
    return value;
}

// An argument that is not UTF-8 stays in the list as nullopt, which keeps later positions right;
// an unreadable file gives an empty list.
std::vector<std::optional<std::string>> command_line() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::optional<std::string>> args;
    std::size_t start = 0;
    while (start < all.size()) {
        // Each argument ends in a NUL, so the bytes a, NUL, NUL, b, NUL give "a", "" and "b".
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        std::string arg = all.substr(start, end - start);
        if (mirvak::is_valid_utf8(arg)) {
            args.emplace_back(std::move(arg));
        } else {
            args.emplace_back(std::nullopt);
        }
        start = end + 1;
    }
    return args;
}

unsigned user_id() {
    return ::getuid();
}

}  // namespace mirvak::platform
