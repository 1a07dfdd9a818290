/*
 * Creates a desktop shortcut through a fake PowerShell program and compares the text found in the
 * link file with the paths that were passed in. The fixture changes the working folder and PATH
 * for the whole process, so its tests must not run beside others in the same process, and TearDown
 * has to put both back.
 */
#include "platform/shortcut.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace mirvak::platform {
namespace {

namespace fs = std::filesystem;

// Drives the coroutine to its end on a private io_context. The lambda captures by reference, which
// holds because run() returns only after the coroutine is done, and by then the outcome is set.
Result<void> make_shortcut(const fs::path& powershell, const fs::path& desktop,
                           const fs::path& target) {
    boost::asio::io_context io;
    std::optional<Result<void>> outcome;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            outcome = co_await create_shortcut_with(powershell, desktop, "Mirvak VPN", target,
                                                    target.parent_path());
        },
        boost::asio::detached);
    io.run();
    return std::move(*outcome);
}

// A scratch folder that is also the working folder, with PATH empty: PowerShell is
// started from the path given, never searched for.
class ShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        dir_ = fs::path(temp) / ("mirvak-shortcut-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / L"Рабочий стол");
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        wchar_t path[32767];
        const DWORD length = GetEnvironmentVariableW(L"PATH", path, 32767);
        // A missing PATH is kept as nullopt; TearDown then passes null, which removes the variable
        // again.
        old_path_ = length > 0 ? std::optional<std::wstring>(path) : std::nullopt;
        SetEnvironmentVariableW(L"PATH", L"");
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"PATH", old_path_ ? old_path_->c_str() : nullptr);
        // Leave the folder first, because Windows does not delete a directory that is some
        // process's working folder.
        fs::current_path(old_cwd_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path provide_powershell() {
        // The blank in the folder name makes the start depend on correct quoting.
        const fs::path folder = dir_ / L"Power Shell";
        fs::create_directories(folder);
        fs::copy_file(MIRVAK_FAKE_POWERSHELL, folder / "powershell.exe");
        return folder / "powershell.exe";
    }

    fs::path dir_;
    fs::path old_cwd_;
    std::optional<std::wstring> old_path_;
};

TEST_F(ShortcutTest, PowerShellGetsThePathsThroughItsEnvironment) {
    const fs::path powershell = provide_powershell();
    const fs::path target = dir_ / L"App Data" / L"mirvak-vpn" / L"mirvak-vpn.exe";
    const auto made = make_shortcut(powershell, dir_ / L"Рабочий стол", target);
    ASSERT_TRUE(made) << made.error().display();
    std::ifstream link(dir_ / L"Рабочий стол" / L"Mirvak VPN.lnk", std::ios::binary);
    std::stringstream text;
    text << link.rdbuf();
    // Goes through u8string because string() converts to the system's code page on Windows, which
    // may lack some letters of the path.
    const auto utf8 = [](const fs::path& path) {
        const auto text = path.u8string();
        return std::string(text.begin(), text.end());
    };
    EXPECT_EQ(text.str(), utf8(target) + "\n" + utf8(target.parent_path()) + "\n");
}

}  // namespace
}  // namespace mirvak::platform
