#pragma once
// Replacing a small file so that a crash leaves either the old or the new content,
// never a mix: the bytes go to a fresh file beside it, are flushed, and the fresh
// file is renamed over the old one.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/result.hpp"

namespace mirvak::platform::linux_fs {

// Replaces `name` in the folder open as `dir_fd` with `data`, with the given mode bits.
Result<void, IoError> replace_file_at(int dir_fd, std::string_view name, std::string_view data,
                                      mode_t mode);

// The same for a file given by its path.
Result<void, IoError> replace_file(const std::filesystem::path& path, std::string_view data,
                                   mode_t mode);

// Removes what writes of this file that never finished (the process was
// killed) left beside it. Only for a file no other process writes at the time.
void remove_temporaries(const std::filesystem::path& path);

}  // namespace mirvak::platform::linux_fs
