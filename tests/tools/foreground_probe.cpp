// Prints, as one JSON line, the desktop's windows as Windows itself sees them: the
// foreground window, and every top-level window with the title given, if any:
//   {"foreground": WINDOW or null, "titled": [WINDOW...]}
//   WINDOW = {"title":..., "width":..., "height":..., "visible":..., "minimized":...,
//             "enabled":...}
// For end-to-end tests that must see focus and minimising where the X server cannot:
// Wine leaves both to a window manager, and the test display has none.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
    std::string out(text.size() * 3 + 1, '\0');
    out.resize(std::size_t(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()),
                                               out.data(), int(out.size()), nullptr, nullptr)));
    return out;
}

std::wstring title_of(HWND window) {
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    return title;
}

std::string describe(HWND window) {
    if (window == nullptr) {
        return "null";
    }
    std::string title;
    for (char c : utf8(title_of(window))) {
        if (c == '"' || c == '\\') {
            title += '\\';
        }
        if (static_cast<unsigned char>(c) >= 0x20) {
            title += c;
        }
    }
    RECT frame{};
    GetWindowRect(window, &frame);
    char text[1200];
    std::snprintf(text, sizeof text,
                  "{\"title\":\"%s\",\"width\":%ld,\"height\":%ld,\"visible\":%s,\"minimized\":%s,"
                  "\"enabled\":%s}",
                  title.c_str(), frame.right - frame.left, frame.bottom - frame.top,
                  IsWindowVisible(window) ? "true" : "false", IsIconic(window) ? "true" : "false",
                  IsWindowEnabled(window) ? "true" : "false");
    return text;
}

struct Search {
    std::wstring title;
    std::vector<HWND> found;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Search search;
    if (argc > 1) {
        search.title = argv[1];
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                if (title_of(window) == s->title) {
                    s->found.push_back(window);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
    }
    std::string titled;
    for (HWND window : search.found) {
        titled += (titled.empty() ? "" : ",") + describe(window);
    }
    std::printf("{\"foreground\":%s,\"titled\":[%s]}\n", describe(GetForegroundWindow()).c_str(),
                titled.c_str());
    return 0;
}
