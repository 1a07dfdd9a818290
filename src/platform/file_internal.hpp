#pragma once
// What the file layer's per-system halves share; not for use outside it.

#include <filesystem>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"
#include "platform/file.hpp"

namespace mirvak::platform {

// A single name within a folder: not empty, ".", ".." or holding a separator,
// root or drive.
Result<void, IoError> plain_name(const std::filesystem::path& name);

// Both names of a rename within one folder are plain.
Result<void, IoError> check_plain_names(const std::filesystem::path& from,
                                        const std::filesystem::path& to);

// The names of a relative path, "." and empty steps left out; refused when it
// is absolute or climbs with "..".
Result<std::vector<std::filesystem::path>, IoError> plain_names(
    const std::filesystem::path& relative);

// Gives a file written by replace_contents its access (Linux: the mode bits,
// whatever the umask; Windows: nothing, the folder's inherited access holds).
Result<void, IoError> set_file_mode(File& file, FileMode mode);

#ifndef _WIN32
// Makes the Linux half walk with O_NOFOLLOW as on a kernel without openat2 (false),
// or try openat2 again (true).
void set_openat2_for_tests(bool use);
#endif

}  // namespace mirvak::platform
