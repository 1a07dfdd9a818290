#pragma once
// The system's own tools, named by full path. A bare name would be looked up in
// the current folder (Windows) or in PATH as well, and either may be in the hands
// of a user other than the one the program runs as.

#include <filesystem>

namespace mirvak::platform {

// Windows: `relative` beneath the system folder (GetSystemDirectoryW), e.g.
// "wbem\\wmic.exe"; Linux: beneath the first of /usr/sbin, /usr/bin, /sbin and
// /bin that holds it (/usr/bin when none does).
std::filesystem::path system_tool(const std::filesystem::path& relative);

}  // namespace mirvak::platform
