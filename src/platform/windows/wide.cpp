/*
 * Converts between UTF-8 and UTF-16 by calling the Win32 converters twice, first without a buffer
 * to learn the length and then to fill a string of that length. Both functions that produce UTF-8
 * share one helper, whose flags decide whether an unpaired surrogate fails the call or is
 * replaced.
 */
#include "platform/windows/wide.hpp"

#include <windows.h>

namespace mirvak::platform::windows {

std::wstring to_wide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

namespace {
std::optional<std::string> convert(std::wstring_view text, DWORD flags) {
    // The converter reports failure for a length of zero, so without this test empty text would
    // come out as nothing.
    if (text.empty()) {
        return std::string();
    }
    const int size = WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size == 0) {
        return std::nullopt;
    }
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(),
                        size, nullptr, nullptr);
    return out;
}
}  // namespace

std::optional<std::string> to_utf8(std::wstring_view text) {
    return convert(text, WC_ERR_INVALID_CHARS);
}

std::string to_utf8_lossy(std::wstring_view text) {
    return convert(text, 0).value_or("");
}

}  // namespace mirvak::platform::windows
