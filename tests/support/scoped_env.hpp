#pragma once
// Sets or removes an environment variable for one scope and restores it after.
// Tests only: the environment is process-wide. On Windows the value is taken as
// UTF-8 and goes into the process's own (wide) environment, which the program
// reads and child processes inherit.

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/wide.hpp"
#else
#include <stdlib.h>
#endif

#include <optional>
#include <string>

namespace mirvak::testing {

// A value that is not valid Unicode on this system, after a valid prefix: a byte
// that is no UTF-8 on Linux, an unpaired surrogate on Windows.
struct NotUnicode {
    std::string prefix;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        old_ = get();
        set(value);
    }
    ScopedEnv(const char* name, const NotUnicode& value) : name_(name) {
        old_ = get();
#ifdef _WIN32
        const std::wstring wide = platform::windows::to_wide(value.prefix) + L'\xD800';
        SetEnvironmentVariableW(platform::windows::to_wide(name_).c_str(), wide.c_str());
#else
        set(value.prefix + "\xff");
#endif
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { set(old_); }

private:
#ifdef _WIN32
    std::optional<std::string> get() const {
        const std::wstring name = platform::windows::to_wide(name_);
        const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
        if (size == 0) {
            return std::nullopt;
        }
        std::wstring value(size, L'\0');
        value.resize(GetEnvironmentVariableW(name.c_str(), value.data(), size));
        return platform::windows::to_utf8_lossy(value);
    }
    void set(const std::optional<std::string>& value) {
        const std::wstring name = platform::windows::to_wide(name_);
        SetEnvironmentVariableW(name.c_str(),
                                value ? platform::windows::to_wide(*value).c_str() : nullptr);
    }
#else
    std::optional<std::string> get() const {
        if (const char* old = ::getenv(name_.c_str())) {
            return std::string(old);
        }
        return std::nullopt;
    }
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
#endif

    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace mirvak::testing
