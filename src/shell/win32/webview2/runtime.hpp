#pragma once
// Finding and loading a WebView2 runtime without the vendor's loader library:
// a loader DLL shipped beside the program wins; else the installed runtime that
// its updater records in the registry (per machine, then per user), whose client
// DLL exports the environment-creating entry that the loader itself would call.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "shell/win32/webview2/com.hpp"

namespace mirvak::shell::webview2 {

struct RuntimeLocation {
    enum class Kind {
        Loader,  // exports CreateCoreWebView2EnvironmentWithOptions
        Client,  // an installed runtime's EmbeddedBrowserWebView.dll
    };
    Kind kind;
    std::filesystem::path dll;
    std::wstring version;  // the runtime's recorded version; empty for a loader
};

// What discovery reads from the system, so that its order can be tested.
struct RuntimeProbe {
    // A string value, or nothing when the key or the value is absent.
    std::function<std::optional<std::wstring>(HKEY root, const std::wstring& subkey,
                                              const std::wstring& name)>
        read_string;
    std::function<bool(const std::filesystem::path&)> is_file;
};

// The registry and the disk of this machine.
RuntimeProbe system_probe();

// The runtime to use for a program in this folder, or nothing when none is installed.
std::optional<RuntimeLocation> locate_runtime(const std::filesystem::path& program_dir,
                                              const RuntimeProbe& probe);

// A loaded runtime; the DLL stays loaded for the life of the process.
class Runtime {
public:
    // Fails with a text when the DLL or its entry point cannot be loaded.
    static Result<Runtime, std::string> load(const RuntimeLocation& location);

    // Starts creating an environment whose profile lives in the folder; the handler
    // gets the outcome on this thread's message loop.
    HRESULT create_environment(
        const std::filesystem::path& user_data_folder,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

    const RuntimeLocation& location() const { return location_; }

private:
    RuntimeLocation location_;
    CreateEnvironmentWithOptions loader_entry_ = nullptr;
    CreateEnvironmentInternal client_entry_ = nullptr;
};

// The failure when no runtime is installed; the start-up shows it to the user.
extern const char kNoRuntimeMessage[];

// Finds and loads the runtime for the running program; fails with a text (with
// kNoRuntimeMessage when none is installed).
Result<Runtime, std::string> open_runtime();

}  // namespace mirvak::shell::webview2
