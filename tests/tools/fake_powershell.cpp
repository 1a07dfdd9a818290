// Stands in for powershell.exe in the shortcut tests: checks that it was called the
// way the shortcut step calls PowerShell, floods both output pipes, and then writes
// "<target>\n<working folder>\n" into the file that MRVK_LNK names.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    if (text == nullptr) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5 || std::wcscmp(argv[1], L"-NoProfile") != 0 ||
        std::wcscmp(argv[2], L"-NonInteractive") != 0 ||
        std::wcscmp(argv[3], L"-EncodedCommand") != 0 || std::wcslen(argv[4]) != 624) {
        std::fputs("unexpected arguments\n", stderr);
        return 2;
    }
    // More than a pipe holds, on both streams: a caller that reads one pipe to its
    // end before the other would wait forever.
    const std::string line(1000, 'x');
    for (int i = 0; i < 200; ++i) {
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stdout);
    FILE* link = _wfopen(_wgetenv(L"MRVK_LNK"), L"wb");
    if (link == nullptr) {
        return 3;
    }
    std::fprintf(link, "%s\n%s\n", utf8(_wgetenv(L"MRVK_TARGET")).c_str(),
                 utf8(_wgetenv(L"MRVK_CWD")).c_str());
    std::fclose(link);
    return 0;
}
