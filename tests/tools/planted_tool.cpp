// Planted in a test's working folder under a system tool's name (cmd.exe, wmic.exe,
// ...): when it runs, it appends its own path to planted-ran.txt beside itself.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
    std::wstring self(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    self.resize(length);
    const std::wstring folder = self.substr(0, self.find_last_of(L'\\') + 1);
    FILE* marker = _wfopen((folder + L"planted-ran.txt").c_str(), L"ab");
    if (marker == nullptr) {
        return 3;
    }
    std::fprintf(marker, "%ls\n", self.c_str());
    std::fclose(marker);
    return 0;
}
