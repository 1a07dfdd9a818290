// A child for the Windows process tests, speaking through its standard streams:
//   stdio_child echo <code>   copies standard input to standard output, says how
//                             much it read on standard error, exits with <code>
//   stdio_child args ...      writes each argument as UTF-8 on a line of its own
//   stdio_child env <name>    writes the variable's value as UTF-8, or "<unset>"
//   stdio_child flood <bytes> writes that many bytes to standard error, then to
//                             standard output
//   stdio_child print <file> <code>  writes the file's bytes to standard output,
//                             exits with <code>
// windows.h must come first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

void write_all(DWORD which, const std::string& text) {
    HANDLE out = GetStdHandle(which);
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        if (!WriteFile(out, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                       nullptr) ||
            written == 0) {
            ExitProcess(90);
        }
        done += written;
    }
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2) {
        return 99;
    }
    const std::wstring mode = argv[1];
    if (mode == L"echo") {
        std::string input;
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) &&
               n > 0) {
            input.append(buffer, n);
        }
        write_all(STD_OUTPUT_HANDLE, input);
        write_all(STD_ERROR_HANDLE, "read " + std::to_string(input.size()) + "\n");
        return argc > 2 ? _wtoi(argv[2]) : 0;
    }
    if (mode == L"args") {
        std::string lines;
        for (int i = 2; i < argc; ++i) {
            lines += utf8(argv[i]) + "\n";
        }
        write_all(STD_OUTPUT_HANDLE, lines);
        return 0;
    }
    if (mode == L"env" && argc > 2) {
        wchar_t value[32768];
        const DWORD length = GetEnvironmentVariableW(argv[2], value, 32768);
        write_all(STD_OUTPUT_HANDLE, length == 0 ? std::string("<unset>") : utf8(value));
        return 0;
    }
    if (mode == L"print" && argc > 3) {
        HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return 97;
        }
        std::string bytes;
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            bytes.append(buffer, n);
        }
        CloseHandle(file);
        write_all(STD_OUTPUT_HANDLE, bytes);
        return _wtoi(argv[3]);
    }
    if (mode == L"flood" && argc > 2) {
        const std::string bytes(static_cast<std::size_t>(_wtoi(argv[2])), 'x');
        write_all(STD_ERROR_HANDLE, bytes);
        write_all(STD_OUTPUT_HANDLE, bytes);
        return 0;
    }
    return 98;
}
