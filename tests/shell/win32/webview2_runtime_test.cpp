/*
 * Checks which WebView2 library locate_runtime picks and what kind and version it reports. The
 * first test runs a table of made-up registries and file sets through a fake probe, so it depends
 * on nothing installed. The second writes a real record under the current user's registry key and
 * an empty file on disk, then searches with the system probe. It removes both before judging the
 * result, so a failed check leaves nothing behind.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "shell/win32/webview2/runtime.hpp"

namespace mirvak::shell::webview2 {
namespace {

const std::wstring kState =
    L"Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// WOW6432Node is where 64-bit Windows keeps the 32-bit view of the machine's software key; the
// per-user path has no such part. kState has to be defined above both, since constants in one file
// are initialised from top to bottom.
const std::wstring kMachine = L"SOFTWARE\\WOW6432Node\\" + kState;
const std::wstring kUser = L"Software\\" + kState;

struct Value {
    HKEY root;
    std::wstring key;
    std::wstring name;
    std::wstring data;
};

// One row of the table: what the fake registry and disk hold, and what should be found. An empty
// kind means nothing should be found, and dll and version are then not compared.
struct Case {
    const char* what;
    std::vector<Value> registry;
    std::set<std::wstring> files;
    std::optional<RuntimeLocation::Kind> kind;
    std::wstring dll;
    std::wstring version;
};

// The probe's functions keep a reference to the case, so the case must outlive the probe. Keys,
// names and paths match only when spelled exactly as in the table, capitals and backslashes
// included.
RuntimeProbe fake(const Case& c) {
    RuntimeProbe probe;
    probe.read_string = [&c](HKEY root, const std::wstring& key,
                             const std::wstring& name) -> std::optional<std::wstring> {
        for (const auto& v : c.registry) {
            if (v.root == root && v.key == key && v.name == name) {
                return v.data;
            }
        }
        // A missing value is nullopt, which is not the same as a value that is present but empty.
        return std::nullopt;
    };
    probe.is_file = [&c](const std::filesystem::path& path) {
        return c.files.count(path.wstring()) != 0;
    };
    return probe;
}

TEST(WebView2Runtime, DiscoveryPrefersTheLoaderThenTheRecordedRuntimes) {
    const std::wstring machine_dll =
        L"C:\\rt\\120.0.1.2\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    const std::wstring user_dll =
        L"C:\\user\\121.0.0.1\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    // A complete record takes two values: the version in pv and the folder in EBWebView. The
    // library is expected at a fixed path below that folder, as machine_dll shows.
    const std::vector<Value> machine = {
        {HKEY_LOCAL_MACHINE, kMachine, L"pv", L"120.0.1.2"},
        {HKEY_LOCAL_MACHINE, kMachine, L"EBWebView", L"C:\\rt\\120.0.1.2"}};
    const std::vector<Value> user = {
        {HKEY_CURRENT_USER, kUser, L"pv", L"121.0.0.1"},
        {HKEY_CURRENT_USER, kUser, L"EBWebView", L"C:\\user\\121.0.0.1"}};
    auto both = machine;
    both.insert(both.end(), user.begin(), user.end());
    auto uninstalled = user;
    uninstalled.push_back({HKEY_LOCAL_MACHINE, kMachine, L"pv", L"0.0.0.0"});
    uninstalled.push_back({HKEY_LOCAL_MACHINE, kMachine, L"EBWebView", L"C:\\rt\\120.0.1.2"});

    using K = RuntimeLocation::Kind;
    const std::vector<Case> cases = {
        {"a loader beside the program wins over an installed runtime",
         both,
         {L"C:\\app\\WebView2Loader.dll", machine_dll, user_dll},
         K::Loader,
         L"C:\\app\\WebView2Loader.dll",
         L""},
        {"the per-machine runtime before the per-user one",
         both,
         {machine_dll, user_dll},
         K::Client,
         machine_dll,
         L"120.0.1.2"},
        {"the per-user runtime alone", user, {user_dll}, K::Client, user_dll, L"121.0.0.1"},
        {"a machine record whose client DLL is gone falls through to the user's",
         both,
         {user_dll},
         K::Client,
         user_dll,
         L"121.0.0.1"},
        {"an uninstalled runtime (version 0.0.0.0) does not count",
         uninstalled,
         {machine_dll, user_dll},
         K::Client,
         user_dll,
         L"121.0.0.1"},
        {"a record without a location does not count",
         {{HKEY_CURRENT_USER, kUser, L"pv", L"121.0.0.1"}},
         {user_dll},
         std::nullopt,
         L"",
         L""},
        {"a location without a version does not count",
         {{HKEY_CURRENT_USER, kUser, L"EBWebView", L"C:\\user\\121.0.0.1"}},
         {user_dll},
         std::nullopt,
         L"",
         L""},
        {"nothing installed", {}, {}, std::nullopt, L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto found = locate_runtime(L"C:\\app", fake(c));
        // A mismatch ends the whole test, so the rows after it are not tried; the trace above
        // names the row that failed.
        ASSERT_EQ(found.has_value(), c.kind.has_value());
        if (found) {
            EXPECT_EQ(found->kind, *c.kind);
            EXPECT_EQ(found->dll.wstring(), c.dll);
            EXPECT_EQ(found->version, c.version);
        }
    }
}

// The real registry and disk: a runtime recorded for the user in this process's
// registry, with a file standing for its client DLL.
TEST(WebView2Runtime, SystemProbeReadsTheUsersRecord) {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    // The process id keeps runs at the same time apart, and the last folder is named after the
    // version, as in a real installation.
    const auto folder = std::filesystem::path(temp) /
                        (L"mirvak-wv2-" + std::to_wstring(GetCurrentProcessId())) / L"130.1.2.3";
    const auto dll = folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
    std::filesystem::create_directories(dll.parent_path());
    {
        // An empty file is enough, because the library is only located here and never loaded.
        std::FILE* f = _wfopen(dll.c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kUser.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    auto set = [&](const wchar_t* name, const std::wstring& data) {
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       DWORD((data.size() + 1) * sizeof(wchar_t)));
    };
    set(L"pv", L"130.1.2.3");
    set(L"EBWebView", folder.wstring());
    RegCloseKey(key);

    // The folder passed as the program's own holds no loader library, which would otherwise win
    // over the record.
    auto found = locate_runtime(folder.parent_path(), system_probe());
    // Cleaned up before the first check, since a failed ASSERT or a skip leaves the function at
    // once.
    RegDeleteTreeW(HKEY_CURRENT_USER, kUser.c_str());
    std::filesystem::remove_all(folder.parent_path());
    // A machine-wide runtime on the test machine would come first.
    ASSERT_TRUE(found.has_value());
    if (found->dll != dll) {
        GTEST_SKIP() << "a machine-wide WebView2 runtime is installed here";
    }
    EXPECT_EQ(found->kind, RuntimeLocation::Kind::Client);
    EXPECT_EQ(found->version, L"130.1.2.3");
}

}  // namespace
}  // namespace mirvak::shell::webview2
