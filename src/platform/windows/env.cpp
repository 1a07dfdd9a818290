/*
 * Reads environment variables and the command line in their wide form and hands them on as UTF-8
 * or as paths. The three env functions share env_wide and differ only in the conversion; a path
 * keeps the wide text as it is.
 */
#include "platform/env.hpp"

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/windows/wide.hpp"

namespace mirvak::platform {

namespace {

// The wide value, or nothing when the variable is not set.
std::optional<std::wstring> env_wide(const char* name) {
    const std::wstring wide_name = windows::to_wide(name);
    // Cleared first, so that an old ERROR_ENVVAR_NOT_FOUND cannot make a set variable look unset.
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::wstring();
    }
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    // The first call counts the closing NUL, the second does not: "abc" gives 4, then 3.
    value.resize(size);
    return value;
}

}  // namespace

std::optional<std::string> env_raw(const char* name) {
    auto value = env_wide(name);
    if (!value) {
        return std::nullopt;
    }
    return windows::to_utf8_lossy(*value);
}

std::optional<std::filesystem::path> env_path(const char* name) {
    auto value = env_wide(name);
    if (!value) {
        return std::nullopt;
    }
    return std::filesystem::path(std::move(*value));
}

std::optional<std::string> env_unicode(const char* name) {
    auto value = env_wide(name);
    if (!value) {
        return std::nullopt;
    }
    return windows::to_utf8(*value);
}

std::vector<std::optional<std::string>> command_line() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::optional<std::string>> args;
    if (argv == nullptr) {
        return args;
    }
    // One entry per argument, in order, so positions match argv.
    for (int i = 0; i < count; ++i) {
        args.push_back(windows::to_utf8(argv[i]));
    }
    // The array and its strings are one block, so one LocalFree releases both.
    LocalFree(argv);
    return args;
}

unsigned user_id() {
    return 0;
}

}  // namespace mirvak::platform
