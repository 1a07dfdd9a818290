/*
 * Checks registry writes from two sides: through the module's own reader, and through the plain
 * Windows calls, which also show the value type and the terminating zero. The first test works
 * under a key of its own that the fixture removes afterwards. The second has to use the program's
 * real uninstall key, so it skips if that key exists and cleans up by itself.
 */
#include "platform/registry.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "app/uninstall_entry.hpp"

namespace mirvak::platform {
namespace {

// The process id keeps parallel runs apart. The first test builds the same path again as a narrow
// string, so the two must change together.
const std::wstring kTestKey = L"SOFTWARE\\Mirvak Tests\\" + std::to_wstring(GetCurrentProcessId());

class WinRegistry : public ::testing::Test {
protected:
    void TearDown() override {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTestKey.c_str());
        // This call refuses to delete a key that still has subkeys, so the shared parent stays
        // while another run has its own key below it.
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Mirvak Tests", KEY_WOW64_64KEY, 0);
    }

    // The value as the registry holds it, read back through the 64-bit view.
    static std::pair<DWORD, std::wstring> raw_value(const std::wstring& key_name,
                                                    const wchar_t* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_name.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                          &key) != ERROR_SUCCESS) {
            return {0, L"<no key>"};
        }
        DWORD type = 0;
        DWORD size = 0;
        // With no buffer given, the call only reports the size in bytes. "Mirvak VPN" takes 22
        // bytes, so the string gets 11 characters, the last being the stored zero; the expected
        // values therefore end in L'\0'.
        RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
        std::wstring data(size / sizeof(wchar_t), L'\0');
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        RegCloseKey(key);
        return {type, data};
    }
};

TEST_F(WinRegistry, StringsAreWrittenWithTheirTerminatingZeroAndForeignValuesStay) {
    const std::string subkey = "SOFTWARE\\Mirvak Tests\\" + std::to_string(GetCurrentProcessId());
    {
        // Values an installer wrote before the program: a number and a string.
        auto key = create_registry_key(RegistryHive::LocalMachine, subkey);
        ASSERT_TRUE(key) << key.error().display();
        const DWORD number = 7;
        HKEY raw = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTestKey.c_str(), 0,
                                KEY_SET_VALUE | KEY_WOW64_64KEY, &raw),
                  ERROR_SUCCESS);
        RegSetValueExW(raw, L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                       sizeof number);
        // sizeof counts the terminating zero as well: five characters, ten bytes. A REG_SZ size
        // has to include it.
        const wchar_t quiet[] = L"x /S";
        RegSetValueExW(raw, L"QuietUninstallString", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(quiet), sizeof quiet);
        RegCloseKey(raw);
    }
    // Creating a key that exists must open it with its values intact; QuietUninstallString in the
    // list below proves that.
    auto key = create_registry_key(RegistryHive::LocalMachine, subkey);
    ASSERT_TRUE(key);
    ASSERT_TRUE(set_registry_string(*key, "DisplayName", "Mirvak VPN").ok());
    // The bytes C3 B6 are the UTF-8 form of U+00F6, which the raw check further down expects as a
    // single wide character.
    ASSERT_TRUE(
        set_registry_string(*key, "InstallLocation", "C:\\Users\\J\xC3\xB6rg\\mirvak-vpn").ok());
    // The registry matches names without regard to case: this replaces the first value.
    ASSERT_TRUE(set_registry_string(*key, "displayname", "Mirvak VPN 2").ok());
    ASSERT_TRUE(set_registry_string(*key, "Empty", "").ok());

    auto values = read_registry_strings(*key);
    ASSERT_TRUE(values) << values.error().display();
    // The registry keeps values in an order of its own.
    const auto by_name = [](const RegistryValue& a, const RegistryValue& b) {
        return a.name < b.name;
    };
    std::sort(values->begin(), values->end(), by_name);
    // EstimatedSize is missing here because it is a number and the reader returns strings only.
    // DisplayName keeps its first spelling although the later write used lower case.
    EXPECT_EQ(*values, (std::vector<RegistryValue>{
                           {"DisplayName", "Mirvak VPN 2"},
                           {"Empty", ""},
                           {"InstallLocation", "C:\\Users\\J\xC3\xB6rg\\mirvak-vpn"},
                           {"QuietUninstallString", "x /S"},
                       }));
    close_registry_key(*key);
    EXPECT_FALSE(key->is_open());
    EXPECT_FALSE(set_registry_string(*key, "After", "close").ok());

    EXPECT_EQ(raw_value(kTestKey, L"InstallLocation"),
              (std::pair<DWORD, std::wstring>{
                  REG_SZ, std::wstring(L"C:\\Users\\J\u00f6rg\\mirvak-vpn") + L'\0'}));
    // An empty string is stored as one zero character, not as a value of no bytes.
    EXPECT_EQ(raw_value(kTestKey, L"Empty"), (std::pair<DWORD, std::wstring>{REG_SZ, {L'\0'}}));
    // Only the type is compared, since raw_value would return the number's bytes as characters.
    EXPECT_EQ(raw_value(kTestKey, L"EstimatedSize").first, static_cast<DWORD>(REG_DWORD));
}

TEST_F(WinRegistry, UninstallEntryLandsInTheLocalMachineHive) {
    const std::wstring uninstall =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MirvakVPN";
    HKEY existing = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, uninstall.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                      &existing) == ERROR_SUCCESS) {
        RegCloseKey(existing);
        GTEST_SKIP()
            << "this system already holds the program's uninstall entry; it is not touched";
    }
    const std::string folder = "C:\\Users\\A User\\AppData\\Roaming\\mirvak-vpn";
    const auto outcome = app::register_uninstall_entry({"Mirvak VPN", "0.1.0", "Mirvak Corp.",
                                                        folder, folder + "\\mirvak-vpn.exe",
                                                        folder + "\\mirvak-uninstaller.exe"});
    // Read the values and delete the key before the first assertion: a failed ASSERT leaves the
    // test at once, and TearDown does not cover this key.
    const auto uninstall_string = raw_value(uninstall, L"UninstallString");
    const auto display_name = raw_value(uninstall, L"DisplayName");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, uninstall.c_str());
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, uninstall.c_str(), KEY_WOW64_64KEY, 0);
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(display_name.second, std::wstring(L"Mirvak VPN") + L'\0');
    // A bare path, blanks and all.
    EXPECT_EQ(
        uninstall_string.second,
        std::wstring(L"C:\\Users\\A User\\AppData\\Roaming\\mirvak-vpn\\mirvak-uninstaller.exe") +
            L'\0');
}

}  // namespace
}  // namespace mirvak::platform
