/*
 * Finds a DLL that can create a WebView2 environment, loads it and calls its entry point.
 * open_runtime passes the running program's folder and system_probe to locate_runtime, and
 * Runtime::load turns the location found into a Runtime holding one of two entry pointers.
 * create_environment then branches on which pointer is set. Failures up to and including loading
 * come back as text; a failed creation is reported as an HRESULT.
 */
#include "shell/win32/webview2/runtime.hpp"

#include <fmt/format.h>

#include <array>

#include "platform/windows/wide.hpp"

namespace mirvak::shell::webview2 {

namespace {

constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";
// The updater's record of the stable runtime.
constexpr wchar_t kClientState[] =
    L"Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Joined to the folder read from the registry. The x64 part ties this lookup to a 64-bit process,
// since a 32-bit one cannot load a 64-bit DLL.
constexpr wchar_t kClientDll[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
// The loader's value for "the installed runtime" as opposed to a fixed copy.
constexpr int kInstalledRuntime = 0;

struct RegistryPlace {
    HKEY root;
    const wchar_t* prefix;
};

// A 64-bit program reads the per-machine record through the 32-bit view, where
// the updater writes it.
const std::array<RegistryPlace, 3> kPlaces = {{
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\"},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\"},
    {HKEY_CURRENT_USER, L"Software\\"},
}};

bool installed_version(const std::optional<std::wstring>& version) {
    return version && !version->empty() && *version != L"0.0.0.0";
}

// For error texts only: the conversion may lose characters, so the result must not be used to open
// the file.
std::string narrow(const std::filesystem::path& path) {
    return platform::windows::to_utf8_lossy(path.native());
}

}  // namespace

const char kNoRuntimeMessage[] =
    "the WebView2 Runtime is not installed on this computer. Install the WebView2 Runtime, "
    "then start mirvak-vpn again.";

RuntimeProbe system_probe() {
    RuntimeProbe probe;
    probe.read_string = [](HKEY root, const std::wstring& subkey,
                           const std::wstring& name) -> std::optional<std::wstring> {
        // With no buffer, the first call only reports the size in bytes. A value that is not
        // REG_SZ fails here and reads as absent.
        DWORD bytes = 0;
        if (RegGetValueW(root, subkey.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                         &bytes) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        // Bytes become characters, plus one spare: 8 bytes reported give 8 / 2 + 1 = 5 characters,
        // so the second call is offered 10 bytes.
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = DWORD(text.size() * sizeof(wchar_t));
        // A value that has outgrown the buffer since the first call fails here too and reads as
        // absent.
        if (RegGetValueW(root, subkey.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, text.data(),
                         &bytes) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        text.resize(wcsnlen(text.c_str(), text.size()));
        return text;
    };
    probe.is_file = [](const std::filesystem::path& path) {
        // The error_code overload makes an unreadable or missing path answer false instead of
        // throwing.
        std::error_code error;
        return std::filesystem::is_regular_file(path, error);
    };
    return probe;
}

std::optional<RuntimeLocation> locate_runtime(const std::filesystem::path& program_dir,
                                              const RuntimeProbe& probe) {
    const auto loader = program_dir / kLoaderName;
    if (probe.is_file(loader)) {
        return RuntimeLocation{RuntimeLocation::Kind::Loader, loader, {}};
    }
    for (const auto& place : kPlaces) {
        const std::wstring key = std::wstring(place.prefix) + kClientState;
        auto version = probe.read_string(place.root, key, L"pv");
        if (!installed_version(version)) {
            continue;
        }
        auto folder = probe.read_string(place.root, key, L"EBWebView");
        if (!folder || folder->empty()) {
            continue;
        }
        // A record whose DLL is gone from the disk does not end the search; the next place is
        // still tried.
        auto dll = std::filesystem::path(*folder) / kClientDll;
        if (probe.is_file(dll)) {
            return RuntimeLocation{RuntimeLocation::Kind::Client, std::move(dll), *version};
        }
    }
    return std::nullopt;
}

Result<Runtime, std::string> Runtime::load(const RuntimeLocation& location) {
    // Its own folder first for the DLL's dependencies, as the runtime expects.
    HMODULE module = LoadLibraryExW(location.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        return fail(fmt::format("cannot load {} (error {})", narrow(location.dll), GetLastError()));
    }
    Runtime runtime;
    runtime.location_ = location;
    const char* entry =
        location.kind == RuntimeLocation::Kind::Loader ? kLoaderEntry : kRuntimeEntry;
    FARPROC address = GetProcAddress(module, entry);
    if (address == nullptr) {
        // Only this failure unloads the module. On success it must stay loaded, because the stored
        // entry pointer points into it.
        FreeLibrary(module);
        return fail(fmt::format("{} has no entry point {}", narrow(location.dll), entry));
    }
    if (location.kind == RuntimeLocation::Kind::Loader) {
        runtime.loader_entry_ =
            reinterpret_cast<CreateEnvironmentWithOptions>(reinterpret_cast<void*>(address));
    } else {
        runtime.client_entry_ =
            reinterpret_cast<CreateEnvironmentInternal>(reinterpret_cast<void*>(address));
    }
    return runtime;
}

// Needs a Runtime that came from load: a default-constructed one has both pointers null and would
// call through null.
HRESULT Runtime::create_environment(
    const std::filesystem::path& user_data_folder,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
    if (loader_entry_ != nullptr) {
        // The first null lets the loader look for the installed runtime itself; the second asks
        // for default environment options.
        return loader_entry_(nullptr, user_data_folder.c_str(), nullptr, handler);
    }
    return client_entry_(true, kInstalledRuntime, user_data_folder.c_str(), nullptr, handler);
}

Result<Runtime, std::string> open_runtime() {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, program.data(), DWORD(program.size()));
        // A truncated path returns the full buffer size, so only a smaller length means that the
        // path fitted. Otherwise the buffer doubles, from 260 to 520 and so on.
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    auto location = locate_runtime(std::filesystem::path(program).parent_path(), system_probe());
    if (!location) {
        return fail(std::string(kNoRuntimeMessage));
    }
    return Runtime::load(*location);
}

}  // namespace mirvak::shell::webview2
