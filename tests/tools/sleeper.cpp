// A program that only waits, for tests that need a running process of a chosen name
// on Windows: sleeper.exe <milliseconds>.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    Sleep(argc > 1 ? static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)) : 30000);
    return 0;
}
