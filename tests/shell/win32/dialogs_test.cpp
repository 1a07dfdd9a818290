// Message boxes and the file chooser of the Win32 back end, found and answered the
// way a user would, through their windows.

#include <gtest/gtest.h>

#include <fstream>

#include "shell/win32/main_loop.hpp"
#include "shell/win32/win32_backend.hpp"
#include "shell/win32/win32_support.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::shell::win32 {
namespace {

using mirvak::testing::pump_until;
using mirvak::testing::RecordingHost;

// #32770 is the system's window class for dialog boxes; the title must match exactly. The result
// is null if no such window turned up while pumping, so callers assert on it.
HWND find_dialog(const wchar_t* title) {
    HWND found = nullptr;
    pump_until([&] { return (found = FindWindowW(L"#32770", title)) != nullptr; });
    return found;
}

WindowSpec page(std::string label) {
    WindowSpec spec;
    spec.config.label = std::move(label);
    // Taken from config.label because the parameter has already been moved from.
    spec.config.title = spec.config.label;
    spec.config.decorations = false;
    spec.config.width = 460;
    spec.config.height = 560;
    return spec;
}

class Win32Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // The stand-in runtime: dialogs need no web view, the back end needs a runtime.
        auto runtime = webview2::Runtime::load(
            {webview2::RuntimeLocation::Kind::Client, MIRVAK_WEBVIEW2_STAND_IN, L""});
        // A fatal failure in SetUp keeps the test body from running, so the tests can use backend
        // without checking it.
        ASSERT_TRUE(runtime.ok()) << runtime.error();
        MainLoop::instance();
        backend = std::make_unique<Win32Backend>(std::move(runtime).value());
        ASSERT_TRUE(backend->start({}, host).ok());
    }
    RecordingHost host;
    // Declared after host and so destroyed before it: the back end was started with host.
    std::unique_ptr<Backend> backend;
};

TEST_F(Win32Dialogs, ErrorBoxLeavesTheLoopRunningAndReportsItsCloseOnTheMainThread) {
    const DWORD main_thread = GetCurrentThreadId();
    DWORD closed_on = 0;
    int closes = 0;
    backend->error_box("Ошибка входа", "Устройство уже привязано", [&] {
        closed_on = GetCurrentThreadId();
        ++closes;
    });
    HWND box = find_dialog(L"Ошибка входа");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
    // The box runs on a thread of its own, so its modal loop cannot hold up this one.
    EXPECT_NE(GetWindowThreadProcessId(box, nullptr), main_thread);
    // The loop goes on meanwhile.
    bool served = false;
    backend->on_main_thread([&] { served = true; });
    EXPECT_TRUE(pump_until([&] { return served; }));
    // Nothing has answered the box yet, so a call by now would be too early.
    EXPECT_EQ(closes, 0);

    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(pump_until([&] { return closes == 1; }));
    EXPECT_EQ(closed_on, main_thread);
}

TEST_F(Win32Dialogs, MessageDialogDisablesItsOwnerUntilItCloses) {
    auto created = backend->create_window(page("main"));
    ASSERT_TRUE(created.ok()) << created.error();
    auto owner = std::move(created).value();
    bool done = false;
    backend->message_dialog(owner.get(), MessageKind::Warning, std::string("Внимание"), "Текст",
                            [&] { done = true; });
    HWND box = find_dialog(L"Внимание");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(GetWindow(box, GW_OWNER), window_handle(*owner));
    // Polled, since finding the box does not prove that its owner is already disabled.
    EXPECT_TRUE(pump_until([&] { return !owner->is_enabled(); }));

    PostMessageW(box, WM_CLOSE, 0, 0);
    EXPECT_TRUE(pump_until([&] { return done; }));
    // Checked without another wait: the owner must be usable again by the time the callback has
    // been seen.
    EXPECT_TRUE(owner->is_enabled());
}

TEST_F(Win32Dialogs, FileDialogGivesTheChosenPathOrNothingWhenCancelled) {
    mirvak::testing::ScratchDir scratch;
    const auto file = scratch.path() / "program.exe";
    std::ofstream(file) << "MZ";

    // The outer optional tells whether the callback has run, the inner one what it brought. A
    // cancel gives a set outer value holding an empty inner one; one chosen file gives a list of
    // size 1.
    std::optional<std::optional<std::vector<std::string>>> answer;
    FileDialogSpec spec;
    spec.title = "Выбор программы";
    spec.filters = {{"Программы", {"exe"}}};
    backend->open_file_dialog(nullptr, spec, [&](auto chosen) { answer = std::move(chosen); });
    HWND dialog = find_dialog(L"Выбор программы");
    ASSERT_NE(dialog, nullptr);
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->has_value());

    // Without this the second wait would end at once on the first dialog's answer.
    answer.reset();
    backend->open_file_dialog(nullptr, spec, [&](auto chosen) { answer = std::move(chosen); });
    dialog = find_dialog(L"Выбор программы");
    ASSERT_NE(dialog, nullptr);
    // The file name box, as a user would type into it.
    HWND name_box = nullptr;
    // Repeated until something matches, as the dialog may be found before its controls exist.
    // EnumChildWindows also visits nested children, so an edit box inside another control is
    // reached.
    pump_until([&] {
        EnumChildWindows(
            dialog,
            [](HWND child, LPARAM out) -> BOOL {
                wchar_t name[32] = {};
                GetClassNameW(child, name, 32);
                if (std::wstring(name) == L"Edit" && IsWindowVisible(child)) {
                    *reinterpret_cast<HWND*>(out) = child;
                    // FALSE stops the enumeration, so the first visible edit box wins.
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&name_box));
        return name_box != nullptr;
    });
    ASSERT_NE(name_box, nullptr);
    // Sent, not posted: the text is in a temporary that lives only until the end of this
    // statement, and SendMessageW returns after the box has taken it. The name is therefore in
    // place before OK is posted.
    SendMessageW(name_box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(file.wstring().c_str()));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    ASSERT_EQ((*answer)->size(), 1u);
    EXPECT_EQ(std::filesystem::path((**answer)[0]), file);
}

}  // namespace
}  // namespace mirvak::shell::win32
