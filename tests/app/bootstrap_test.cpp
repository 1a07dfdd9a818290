/*
 * Exercises the program's start-up step and its parts: ending leftover engine processes, building
 * the tray, answering tray events and a second launch, and writing the uninstall entry. Child
 * processes copied from a sleep program under chosen names play the engines, while RecordingApp
 * and FakeTray keep what the code asked of the window and the tray. A test passes a process
 * snapshot straight to end_leftover_engines, or gives setup_app a function that returns one, and
 * then compares log records, window requests and exit codes. The log capture must exist before the
 * call under test, because the expectations read its records.
 */
#include "app/bootstrap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/log.hpp"
#include "platform/registry.hpp"
#include "support/child.hpp"
#ifndef _WIN32
#include "support/exit_hold.hpp"
#endif
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/tasks.hpp"
#include "vpn/client.hpp"
#include "vpn/manager.hpp"

namespace mirvak::app {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::copy_sleep;
using testing::RecordingApp;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::sleep_args;
using Request = AppHandle::WindowRequest;

// Records are filtered by this target, so lines logged under other targets neither satisfy nor
// disturb the expectations on counts and messages.
constexpr std::string_view kTarget = "mirvak_vpn_lib::app::bootstrap";

// What the setup step logged, for failure messages.
std::string logged(const log::Capture& capture) {
    std::string lines;
    for (const auto& record : capture.records(kTarget)) {
        lines += record.message + "\n";
    }
    return lines;
}

// The snapshot entries of the given processes only: other programs on this machine
// may run engines of their own, which a test must not end.
template <class Pid>
std::vector<platform::ProcessEntry> snapshot_of(std::initializer_list<Pid> pids) {
    std::vector<platform::ProcessEntry> entries;
    for (const auto& entry : platform::list_processes()) {
        for (Pid pid : pids) {
            // The pid type differs between platforms, hence the template and the cast. A pid that
            // is not in the process list adds no entry and raises no error, which is why callers
            // assert the snapshot's size before they use it.
            if (entry.pid == static_cast<std::uint32_t>(pid)) {
                entries.push_back(entry);
            }
        }
    }
    return entries;
}

// The name must match as a whole, with case ignored: the capitals copy is ended, while one
// character more ("exe2") or one less ("ex") leaves a process running. The log line carries the
// lower-case name whatever the file was called.
TEST(LeftoverEngines, EndsExactNamesInAnyCaseAndLogsTheCanonicalName) {
    ScratchDir dir;
    Child capitals(copy_sleep(dir.path(), "MIRVAK-BOX.EXE"), sleep_args(30));
    Child longer(copy_sleep(dir.path(), "mirvak-box.exe2"), sleep_args(30));
    Child shorter(copy_sleep(dir.path(), "mirvak-box.ex"), sleep_args(30));
    const auto snapshot = snapshot_of({capitals.pid(), longer.pid(), shorter.pid()});
    ASSERT_EQ(snapshot.size(), 3u);
    log::Capture capture;

    end_leftover_engines(snapshot);

    // Read before wait() reaps the child; the pid is needed afterwards to build the expected
    // message.
    const auto ended = capitals.pid();
    // The child would end by itself after its 30 seconds, so a finished process proves nothing;
    // the way it ended has to show that it was killed.
    EXPECT_TRUE(testing::ended_by_force(capitals.wait()));
    EXPECT_TRUE(longer.running());
    EXPECT_TRUE(shorter.running());
    const auto lines = capture.records(kTarget);
    // Exactly one record: the two processes that were passed over must not be mentioned in the log
    // either.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Info);
    EXPECT_EQ(lines[0].message,
              "startup: killed stale mirvak-box.exe pid=" + std::to_string(ended));
}

// The snapshot is taken while the engine lives and used after it is gone, so end_leftover_engines
// meets an entry whose process no longer exists. It has to report this and return.
TEST(LeftoverEngines, AnEngineThatIsGoneByThenIsAWarning) {
    ScratchDir dir;
    Child engine(copy_sleep(dir.path(), "mirvak-box.exe"), sleep_args(30));
    const auto snapshot = snapshot_of({engine.pid()});
    ASSERT_EQ(snapshot.size(), 1u);
    const auto pid = engine.pid();
    engine.kill();
    engine.wait();  // reaped: the pid names no process any more
    log::Capture capture;

    end_leftover_engines(snapshot);

    EXPECT_TRUE(
        capture.contains(log::Level::Warn, kTarget,
                         "startup: failed to kill stale mirvak-box.exe pid=" + std::to_string(pid)))
        << logged(capture);
}

#ifndef _WIN32
TEST(LeftoverEngines, AnEngineStillThereWhenTheWaitRunsOutIsAWarning) {
    ScratchDir dir;
    Child engine(copy_sleep(dir.path(), "mirvak-box.exe"), sleep_args(30));
    const auto snapshot = snapshot_of({engine.pid()});
    ASSERT_EQ(snapshot.size(), 1u);
    // Keeps the process from finishing its exit, so even a forced kill does not make it disappear
    // while the hold lasts. That is what lets the wait inside end_leftover_engines run out.
    testing::ExitHold hold(engine.pid());
    log::Capture capture;

    // A short wait in place of the default one keeps the test quick; the held engine would outlast
    // either.
    end_leftover_engines(snapshot, std::chrono::milliseconds(300));

    const auto lines = capture.records(kTarget);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].message,
              "startup: failed to kill stale mirvak-box.exe pid=" + std::to_string(engine.pid()));
    // Released after the log has been checked, so the engine cannot vanish early and turn the
    // warning into a success line.
    EXPECT_TRUE(hold.release());
}
#else
TEST(LeftoverEngines, AnEngineStillThereWhenTheWaitRunsOutIsAWarning) {
    GTEST_SKIP() << "holding a process at its exit needs ptrace";
}
#endif

// The shell's tray as the setup step sees it: keeps what it was asked to show.
class FakeTray final : public TrayHost {
public:
    // Present by default, so a test that wants the missing-icon path has to reset it.
    std::optional<WindowIcon> icon = WindowIcon{};
    // When set, build_tray returns this text as its error and leaves `built` empty.
    std::optional<std::string> failure;
    // Stays empty until a build succeeds, so it also tells whether the tray step was reached and
    // passed.
    std::optional<TraySpec> built;

    // The pointer leads into this object's own optional: it is valid as long as the icon is not
    // reset, and null stands for a missing icon.
    const WindowIcon* default_window_icon() const override { return icon ? &*icon : nullptr; }
    Result<void, std::string> build_tray(TraySpec spec) override {
        if (failure) {
            return fail(*failure);
        }
        built = std::move(spec);
        return {};
    }
};

TEST(TrayBuild, OneQuitItemOpeningOnEitherButtonWithTheWindowIcon) {
    auto app = std::make_shared<RecordingApp>();
    FakeTray tray;
    // One byte that differs from the rest gives the icon a recognisable content, so the comparison
    // below shows that this icon was passed on and not a blank one.
    tray.icon->fill(0);
    (*tray.icon)[5] = 0x39;
    ASSERT_TRUE(build_tray(app, tray));
    ASSERT_TRUE(tray.built);
    EXPECT_EQ(tray.built->icon, *tray.icon);
    ASSERT_EQ(tray.built->menu.size(), 1u);
    EXPECT_EQ(tray.built->menu[0].id, "quit");
    EXPECT_EQ(tray.built->menu[0].text, "Выход");
    EXPECT_TRUE(tray.built->menu[0].enabled);
    EXPECT_FALSE(tray.built->menu[0].accelerator);
    EXPECT_TRUE(tray.built->menu_on_left_click);

    // The callbacks reach the handlers.
    tray.built->on_icon_event({});
    tray.built->on_menu_event({"quit"});
    // Show has to come before Focus. The event was passed as empty braces, so its default fields
    // must count as a release of the left button for this request to appear.
    EXPECT_EQ(
        app->window_requests(),
        (std::vector<RecordingApp::WindowRequests>{{"main", {Request::Show, Request::Focus}}}));
    // One entry with the value 0: the quit item asks for a single, successful exit.
    EXPECT_EQ(app->exit_codes(), std::vector{0});
}

// Both ways to fail end in the same error kind. A missing icon gives a fixed text, while an error
// from the tray host keeps its own words behind the prefix "build tray: ".
TEST(TrayBuild, FailuresArePlatformErrors) {
    auto app = std::make_shared<RecordingApp>();
    FakeTray no_icon;
    no_icon.icon.reset();
    const auto missing = build_tray(app, no_icon);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), AppError::platform("default window icon missing"));

    FakeTray broken;
    broken.failure = "no tray host";
    const auto refused = build_tray(app, broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::platform("build tray: no tray host"));
}

TEST(TrayHandlers, OnlyALeftButtonReleaseBringsMainBackAndOnlyQuitExits) {
    using Kind = TrayIconEvent::Kind;
    // The first row is the one that shows the window; the others change the button state, the
    // button or the kind of event, so a handler that ignored one of these fields would fail here.
    const struct {
        TrayIconEvent event;
        bool shows;
    } pointer[] = {
        {{Kind::Click, MouseButton::Left, MouseButtonState::Up}, true},
        {{Kind::Click, MouseButton::Left, MouseButtonState::Down}, false},
        {{Kind::Click, MouseButton::Right, MouseButtonState::Up}, false},
        {{Kind::Click, MouseButton::Middle, MouseButtonState::Up}, false},
        {{Kind::DoubleClick, MouseButton::Left, MouseButtonState::Up}, false},
        {{Kind::Enter, MouseButton::Left, MouseButtonState::Up}, false},
        {{Kind::Move, MouseButton::Left, MouseButtonState::Up}, false},
        {{Kind::Leave, MouseButton::Left, MouseButtonState::Up}, false},
    };
    for (const auto& c : pointer) {
        // Packs the three enum values into one number for the failure message: kind 1, button 2
        // and state 0 read as 120.
        SCOPED_TRACE(static_cast<int>(c.event.kind) * 100 + static_cast<int>(c.event.button) * 10 +
                     static_cast<int>(c.event.state));
        // A new app for each row, so that requests from one case are not counted in the next.
        RecordingApp app;
        on_tray_icon_event(app, c.event);
        EXPECT_EQ(app.window_requests().size(), c.shows ? 1u : 0u);
        EXPECT_TRUE(app.exit_codes().empty());
    }

    // The id is compared exactly: a capital letter, a trailing blank or an empty id must not end
    // the program.
    for (const std::string id : {"quit", "Quit", "quit ", "", "other"}) {
        SCOPED_TRACE(id);
        RecordingApp app;
        on_tray_menu_event(app, {id});
        EXPECT_EQ(app.exit_codes(), id == "quit" ? std::vector{0} : std::vector<int>{});
        EXPECT_TRUE(app.window_requests().empty());
    }
}

// The order matters: the window leaves its minimised state, is shown, and then takes the focus.
// The arguments and the folder of the second launch leave no trace in the requests.
TEST(SecondInstance, BringsMainOutOfMinimisedToTheFront) {
    RecordingApp app;
    on_second_instance(app, {"mirvak-vpn.exe", "--skip-update"}, "/somewhere");
    EXPECT_EQ(app.window_requests(),
              (std::vector<RecordingApp::WindowRequests>{
                  {"main", {Request::Unminimize, Request::Show, Request::Focus}}}));
}

class SetupStep : public ::testing::Test {
protected:
    // Declared first because data_home is built from it. Members are destroyed in reverse order,
    // so the variable is restored before the folder goes away.
    ScratchDir dir;
    // Points the data folder into the scratch folder, so that registry values kept in files below
    // it do not land in the user's own data.
    ScopedEnv data_home{"XDG_DATA_HOME", (dir / "data").string()};
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    FakeTray tray;
    log::Capture capture;

    // No process of the machine is shown to the setup step: other programs' engines
    // must not be ended by a test.
    static std::vector<platform::ProcessEntry> no_processes() { return {}; }

    // Matches by prefix, so it catches a message about the entry whatever reason follows.
    bool logged_about_uninstall_entry() const {
        const auto lines = capture.records(kTarget);
        return std::any_of(lines.begin(), lines.end(), [](const log::Record& line) {
            return line.message.starts_with("uninstall key");
        });
    }
};

// With nullopt the variable is unset, so the install folder cannot be worked out. Setup must still
// return success, and the error shows up in the log alone.
TEST_F(SetupStep, WithoutAppDataTheEntryIsAWarningAndSetupGoesOn) {
    ScopedEnv no_appdata("APPDATA", std::nullopt);
    ASSERT_TRUE(setup_app(app, tray, no_processes));
    EXPECT_TRUE(tray.built);
    EXPECT_TRUE(capture.contains(log::Level::Warn, kTarget,
                                 "uninstall key not registered: Platform: APPDATA is not set"));
}

TEST_F(SetupStep, WritesTheEntryForTheInstallFolder) {
    // The blank in the folder name shows that paths are stored as they are, without quotes or
    // escapes.
    ScopedEnv appdata("APPDATA", (dir / "Roaming Data").string());
    ASSERT_TRUE(setup_app(app, tray, no_processes));
    auto key = platform::create_registry_key(
        platform::RegistryHive::LocalMachine,
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MirvakVPN");
    ASSERT_TRUE(key);
    const fs::path folder = dir / "Roaming Data" / "mirvak-vpn";
    // Sorted: the Windows registry lists values in an order of its own.
    auto stored = *platform::read_registry_strings(*key);
    const auto by_name = [](const auto& a, const auto& b) { return a.name < b.name; };
    std::sort(stored.begin(), stored.end(), by_name);
    auto expected = std::vector<platform::RegistryValue>{
        {"DisplayName", "Mirvak VPN"},
        {"DisplayVersion", "0.1.0"},
        {"Publisher", "Mirvak Corp."},
        {"DisplayIcon", (folder / "mirvak-vpn.exe").string()},
        {"UninstallString", (folder / "mirvak-uninstaller.exe").string()},
        {"InstallLocation", folder.string()},
    };
    std::sort(expected.begin(), expected.end(), by_name);
    EXPECT_EQ(stored, expected);
    EXPECT_FALSE(logged_about_uninstall_entry());
}

TEST_F(SetupStep, RegistersTheVpnManager) {
    ScopedEnv no_appdata("APPDATA", std::nullopt);
    ASSERT_TRUE(setup_app(app, tray, no_processes));
    // The state is looked up by type and name together; a null result means that nothing was
    // registered under them.
    const auto* manager = app->state<vpn::VpnManager>("manager");
    ASSERT_NE(manager, nullptr);
    // Asks through the manager's request interface and runs the task to its end, which shows that
    // the manager answers and does not merely exist.
    const auto status = testing::run_task(vpn::request_status(*manager));
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, vpn::VpnStatus::Disconnected);
}

// Uses the missing icon to stop setup at the tray. APPDATA is unset as well, so an uninstall step
// that ran after all would give itself away with a warning.
TEST_F(SetupStep, TrayFailureEndsTheSetupBeforeTheLaterSteps) {
    ScopedEnv no_appdata("APPDATA", std::nullopt);
    tray.icon.reset();
    const auto outcome = setup_app(app, tray, no_processes);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), AppError::platform("default window icon missing"));
    // The uninstall step never ran, so it reported nothing; nor did the manager start.
    EXPECT_FALSE(logged_about_uninstall_entry());
    EXPECT_EQ(app->state<vpn::VpnManager>("manager"), nullptr);
}

TEST_F(SetupStep, LeftoverEnginesEndBeforeTheTrayIsBuilt) {
    ScratchDir bin;
    Child engine(copy_sleep(bin.path(), "Mirvak-Box.exe"), sleep_args(30));
    const auto pid = engine.pid();
    const auto snapshot = snapshot_of({pid});
    tray.icon.reset();  // the tray fails: only what comes before it runs

    // The function returns the snapshot with this test's child alone. Setup must fail at the tray,
    // yet the engine is already dead and logged, which proves the order of the two steps.
    ASSERT_FALSE(setup_app(app, tray, [&] { return snapshot; }));
    EXPECT_TRUE(testing::ended_by_force(engine.wait()));
    EXPECT_TRUE(
        capture.contains(log::Level::Info, kTarget,
                         "startup: killed stale mirvak-box.exe pid=" + std::to_string(pid)));
}

}  // namespace
}  // namespace mirvak::app
