#pragma once
// replace_executable's steps with the renames passed in, so that tests can
// make either rename fail and see what is left at the executable path.

#include <filesystem>
#include <functional>

#include "core/error.hpp"
#include "core/result.hpp"
#include "platform/file.hpp"

namespace mirvak::platform::windows {

// Renames `from` to `to` (no replacing); false with the thread's last error set.
using RenameFile =
    std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>;

Result<void, IoError> replace_executable(const std::filesystem::path& executable, File& new_file,
                                         const RenameFile& rename);

}  // namespace mirvak::platform::windows
