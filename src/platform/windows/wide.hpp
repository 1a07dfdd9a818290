#pragma once
// UTF-8 <-> UTF-16 for the Win32 calls.

#include <optional>
#include <string>
#include <string_view>

namespace mirvak::platform::windows {

std::wstring to_wide(std::string_view text);
// Nothing when the UTF-16 text holds an unpaired surrogate.
std::optional<std::string> to_utf8(std::wstring_view text);
// Unpaired surrogates become U+FFFD.
std::string to_utf8_lossy(std::wstring_view text);

}  // namespace mirvak::platform::windows
