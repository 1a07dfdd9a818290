#include "platform/icon.hpp"

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/windows/wide.hpp"

namespace mirvak::platform {

namespace {

// What one extracted icon holds; every part is given back on every road.
class ExtractedIcon {
public:
    explicit ExtractedIcon(HICON icon) : icon_(icon) {}
    ExtractedIcon(const ExtractedIcon&) = delete;
    ExtractedIcon& operator=(const ExtractedIcon&) = delete;
    ~ExtractedIcon() {
        if (info_.hbmColor != nullptr) {
            DeleteObject(info_.hbmColor);
        }
        if (info_.hbmMask != nullptr) {
            DeleteObject(info_.hbmMask);
        }
        DestroyIcon(icon_);
    }
    bool read_info() { return GetIconInfo(icon_, &info_) != FALSE; }
    HBITMAP colour() const { return info_.hbmColor; }

private:
    HICON icon_;
    ICONINFO info_{};
};

}  // namespace

std::optional<IconPixels> file_icon_pixels(const std::string& path) {
    const std::wstring wide = windows::to_wide(path);
    HICON icon = ExtractIconW(nullptr, wide.c_str(), 0);
    // 1 is the answer for a file that is no executable, library or icon file.
    if (icon == nullptr || icon == reinterpret_cast<HICON>(1)) {
        return std::nullopt;
    }
    ExtractedIcon extracted(icon);
    if (!extracted.read_info() || extracted.colour() == nullptr) {
        return std::nullopt;
    }
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) {
        return std::nullopt;
    }
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = kIconSide;
    // Positive: the rows come bottom row first.
    header.bmiHeader.biHeight = kIconSide;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    IconPixels pixels{};
    const int lines =
        GetDIBits(screen, extracted.colour(), 0, kIconSide, pixels.data(), &header, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (lines == 0) {
        return std::nullopt;
    }
    return pixels;
}

}  // namespace mirvak::platform
