/*
 * Checks which program paths count as lying inside the install folder. The comparison goes by the
 * text of the paths, component by component, and these folders need not exist on the machine
 * running the test.
 */
#include <gtest/gtest.h>

#include "app/install.hpp"

namespace mirvak::app {
namespace {

TEST(WinInstallFolder, ComparesWholeComponentsAndDriveLettersWithoutCase) {
    const wchar_t* folder = L"C:\\Users\\Ann\\AppData\\Roaming\\mirvak-vpn";
    // The folder ending in \"-old\" begins with the same characters as the install folder, so a
    // plain prefix comparison would wrongly accept it. Forward slashes separate components just as
    // backslashes do, and any depth below the folder counts as inside.
    const struct {
        const wchar_t* exe;
        bool inside;
    } cases[] = {
        {L"C:\\Users\\Ann\\AppData\\Roaming\\mirvak-vpn\\mirvak-vpn.exe", true},
        {L"c:\\Users\\Ann\\AppData\\Roaming\\mirvak-vpn\\mirvak-vpn.exe", true},
        {L"C:\\Users\\Ann\\AppData\\Roaming\\mirvak-vpn\\sub\\deeper\\mirvak-vpn.exe", true},
        {L"C:\\Users\\Ann\\AppData\\Roaming\\mirvak-vpn\\another-name.exe", true},
        {L"C:/Users/Ann/AppData/Roaming/mirvak-vpn/mirvak-vpn.exe", true},
        {L"C:\\Users\\Ann\\AppData\\Roaming\\mirvak-vpn-old\\mirvak-vpn.exe", false},
        // Only the drive letter ignores case.
        {L"C:\\users\\Ann\\AppData\\Roaming\\mirvak-vpn\\mirvak-vpn.exe", false},
        {L"C:\\Users\\Ann\\AppData\\Roaming\\Mirvak-VPN\\mirvak-vpn.exe", false},
        {L"D:\\Users\\Ann\\AppData\\Roaming\\mirvak-vpn\\mirvak-vpn.exe", false},
        // Not resolved: short names and ".." count as other folders.
        {L"C:\\Users\\Ann\\AppData\\Roaming\\other\\..\\mirvak-vpn\\mirvak-vpn.exe", false},
        {L"C:\\Users\\ANN~1\\AppData\\Roaming\\mirvak-vpn\\mirvak-vpn.exe", false},
        {L"C:\\Users\\Ann\\AppData\\Roaming", false},
        {L"mirvak-vpn\\mirvak-vpn.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::filesystem::path(c.exe).string());
        EXPECT_EQ(is_inside_folder(c.exe, folder), c.inside);
        // A closing backslash on the folder must not change the answer, though it can add an empty
        // last component when a path is split.
        EXPECT_EQ(is_inside_folder(c.exe, std::wstring(folder) + L"\\"), c.inside);
    }
}

}  // namespace
}  // namespace mirvak::app
