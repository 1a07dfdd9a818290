#pragma once
// A file opened for appending that may be renamed or removed while it is open.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/result.hpp"

namespace mirvak::platform {

class AppendFile {
public:
    // Opens for appending, creating the file when missing; never truncates.
    static Result<AppendFile, IoError> open(const std::filesystem::path& path);

    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    ~AppendFile();

    // Writes every byte at the end and flushes them to the system.
    Result<void, IoError> write_all(std::string_view data);
    // The current position; after an append, the file's length.
    Result<std::uint64_t, IoError> position();

private:
    explicit AppendFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

}  // namespace mirvak::platform
