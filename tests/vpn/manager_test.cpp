#include "vpn/manager.hpp"

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fstream>
#include <sstream>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "handlers/dispatcher.hpp"
#include "platform/network_adapters.hpp"
#include "support/invocation_probe.hpp"
#include "support/pipe_lines.hpp"
#include "support/recording_app.hpp"
#include "support/scratch_dir.hpp"
#ifndef _WIN32
#include "support/private_network.hpp"
#include "support/vpn_fixture.hpp"
#endif
#include "vpn/client.hpp"

#ifndef _WIN32
namespace mirvak::vpn {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::InvocationProbe;
using testing::RecordingApp;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::wait_until;

// Keeps the manager's lines apart from the engine's own output, which is captured under the target
// singbox.
constexpr std::string_view kTarget = "mirvak_vpn_lib::vpn::manager";

std::vector<std::string> messages(const log::Capture& capture, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& record : capture.records(target)) {
        out.push_back(record.message);
    }
    return out;
}

// Keeps the order of the lines, so the n-th spawn line and the n-th warning found this way belong
// to the same attempt.
std::vector<std::string> starting_with(const std::vector<std::string>& lines,
                                       std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        if (line.starts_with(prefix)) {
            out.push_back(line);
        }
    }
    return out;
}

// The port travels as a string and the fields left out as explicit nulls. The first and last four
// characters of the uuid reappear in the shortened form that the connect line logs.
json connect_args() {
    return {{"vpnMode", "whitelist"},     {"uuid", "0b5c6a0e-1111-4c3e-9d2b-7a6f5e4d3c2b"},
            {"serverIp", "198.51.100.7"}, {"serverPort", "443"},
            {"domains", {"example.org"}}, {"processes", {"app.exe"}},
            {"smartMode", false},         {"protocol", nullptr},
            {"password", nullptr},        {"obfsPassword", nullptr}};
}

// The shape in which AppError::vpn reaches a page: the code vpn, and the text with "VPN: " in
// front.
json vpn_error(const std::string& text) {
    return {{"code", "vpn"}, {"message", "VPN: " + text}};
}

// Goes by the name alone and cannot tell whose device it found, which is why the device test wants
// a network namespace of its own.
bool tun_present() {
    return tun_adapter_present(kTunName);
}

// A manager on a recording application, driven through the dispatcher as the
// pages drive it, with the engine stand-in beside the "program".
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only a test that makes the device needs a namespace of its own; making and
        // tearing down namespaces is slow for the kernel, so the others share.
        if (makes_device_) {
            // A false result is not an error at this point; it is kept so that the test can take
            // devices of others into account.
            private_network_ = testing::enter_private_network();
            if (private_network_) {
                testing::wait_for_device_registration();
            }
        }
        app_->set_resource_dir(testing::program_dir());
        app_->map_resource(std::string(kEngineResource), testing::engine_under_test());
        manager_ = start_vpn_manager(app_, system_vpn_environment());
        app_->manage("manager", manager_);
    }

    // Starts a command; its answer arrives in the returned probe.
    std::shared_ptr<InvocationProbe> invoke(const std::string& command,
                                            json args = json::object()) {
        auto probe = std::make_shared<InvocationProbe>();
        Invocation invocation = probe->make(command, std::move(args), app_);
        // Checks only that the command was taken. How it went arrives later, through the probe.
        EXPECT_TRUE(invoke_handler(invocation)) << command;
        return probe;
    }
    // Blocks for the answer. The 30 s leave room for a connect that uses up three attempts of 1.5
    // s each. Without an answer the test fails, but a rejected Answer is returned so that the
    // caller's reads of value and resolved still work.
    testing::Answer call(const std::string& command, json args = json::object()) {
        auto answer = invoke(command, std::move(args))->wait(30s);
        EXPECT_TRUE(answer.has_value()) << command << " did not answer";
        return answer.value_or(testing::Answer{false, "no answer"});
    }

    // Holds everything emitted since the test began, so a test that connects more than once notes
    // the count beforehand and compares the rest.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& event : app_->events()) {
            EXPECT_EQ(event.name, kStatusEvent);
            out.push_back(event.payload.get<std::string>());
        }
        return out;
    }

    // Searches all targets, so it can wait for the engine's output as well as for the manager's
    // lines. It polls because both are logged while the test thread is doing something else.
    bool wait_for_line(const log::Capture& capture, std::string_view part) {
        return wait_until([&] {
            for (const auto& record : capture.records()) {
                if (record.message.find(part) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
    }

    void require_net_admin() {
        if (!testing::has_net_admin()) {
            GTEST_SKIP() << "needs CAP_NET_ADMIN to create the TUN device (run as root)";
        }
        if (!private_network_ && tun_present()) {
            GTEST_SKIP() << "a mirvak-tun device already exists here and this test could not get "
                            "a network namespace of its own";
        }
    }

    // Declared before appdata_, which is initialised from its path. Members are destroyed in
    // reverse, so the variable is put back before the directory goes.
    ScratchDir home_;
    ScopedEnv appdata_{"APPDATA", home_.path().string()};
    ScopedEnv engine_level_{"MIRVAK_SINGBOX_LOG", std::nullopt};
    std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
    VpnManager manager_;
    // Read by SetUp(), which GoogleTest calls after construction, so a derived fixture sets it in
    // its constructor.
    bool makes_device_ = false;
    bool private_network_ = false;
};

class TunManagerTest : public ManagerTest {
protected:
    TunManagerTest() { makes_device_ = true; }
};

TEST_F(TunManagerTest, RealConnectAndDisconnect) {
    require_net_admin();
    log::Capture capture;
    const auto connected = call("connect_vpn", connect_args());
    // A null value is the success answer. On failure the engine's own output is printed, as the
    // manager's error alone would not say why no device came up.
    ASSERT_EQ(connected.value, nullptr)
        << "engine said:\n"
        << fmt::format("{}", fmt::join(messages(capture, "singbox"), "\n"))
        << "\nown namespace: " << private_network_;
    EXPECT_EQ(events(), (std::vector<std::string>{"connecting", "connected"}));
    EXPECT_TRUE(tun_present());
    EXPECT_EQ(call("status_vpn").value, "connected");

    const auto lines = messages(capture, kTarget);
    // A connect logs at least its own line, the configuration, one spawn and the final connected
    // line.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "vpn connect: server=198.51.100.7 proxy=0b5c\u2026"
              "3c2b mode=Whitelist smart=false");
    EXPECT_TRUE(lines[1].starts_with("vpn: sing-box config:\n{\n  \"dns\": {")) << lines[1];
    // The logged configuration must not show the full uuid either, only the connect line's
    // shortened form is expected anywhere.
    EXPECT_EQ(lines[1].find("0b5c6a0e-1111"), std::string::npos) << "uuid in the log";
    // A loaded machine may make the engine miss the first wait; it gets three.
    const auto spawned = starting_with(lines, "vpn: spawned sing-box pid=");
    ASSERT_GE(spawned.size(), 1u);
    ASSERT_LE(spawned.size(), 3u);
    // Every attempt but the last one logged a wait that ran out.
    EXPECT_EQ(starting_with(lines, "vpn: TUN not up on attempt ").size(), spawned.size() - 1);
    // 26 is the length of "vpn: spawned sing-box pid=", and the pid runs up to the next space. In
    // "vpn: spawned sing-box pid=4321 attempt=1" that space is at 30, so four characters are
    // taken.
    const std::string pid = spawned.back().substr(26, spawned.back().find(' ', 26) - 26);
    EXPECT_EQ(spawned.back(),
              fmt::format("vpn: spawned sing-box pid={} attempt={}", pid, spawned.size()));
    EXPECT_EQ(lines.back(), "vpn connected (pid=" + pid + ")");
    // The engine's own lines, in the program log and in the engine log.
    const std::string started = "[" + pid + "/out] ";
    // The engine's output arrives in its own time, so the engine log is opened only after the
    // start line has been captured.
    ASSERT_TRUE(wait_for_line(capture, "started at mirvak-tun"));
    std::ifstream file(home_ / "mirvak-vpn/logs/singbox.log");
    std::stringstream engine_log;
    engine_log << file.rdbuf();
    EXPECT_NE(engine_log.str().find(started), std::string::npos) << engine_log.str();

    // A closing window's cancel changes nothing once connected.
    EXPECT_EQ(call("disable_method").value, nullptr);
    EXPECT_EQ(call("status_vpn").value, "connected");
    EXPECT_TRUE(tun_present());

    // A second connect is refused without touching the engine.
    EXPECT_EQ(call("connect_vpn", connect_args()).value, vpn_error("already connected"));

    EXPECT_EQ(call("disconnect_vpn").value, nullptr);
    EXPECT_EQ(events(), (std::vector<std::string>{"connecting", "connected", "disconnecting",
                                                  "disconnected"}));
    EXPECT_EQ(messages(capture, kTarget).back(), "vpn: killed sing-box pid=" + pid);
    // Polled, because the system may take the device away a moment after its process has ended.
    EXPECT_TRUE(wait_until([] { return !tun_present(); })) << "the device outlived the engine";
    // A killed process keeps its /proc entry until it has been waited for, so a missing entry
    // shows that the engine was reaped as well.
    EXPECT_FALSE(fs::exists("/proc/" + pid + "/cmdline"));
}

TEST_F(ManagerTest, AdapterTooLateFailsAfterThreeAttempts) {
    // The stand-in would make the device after 2.5 s; each attempt gives up at 1.5 s.
    ScopedEnv late("MIRVAK_BOX_TUN_DELAY_MS", "2500");
    log::Capture capture;
    // Started without waiting for the answer, so that the status can be asked for while the
    // attempts run.
    auto connect = invoke("connect_vpn", connect_args());
    // Asked during the connect, answered with the status the connect ended in.
    ASSERT_TRUE(wait_for_line(capture, "attempt=1"));
    EXPECT_EQ(call("status_vpn").value, "failed");
    const auto answer = connect->wait(30s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->resolved);
    EXPECT_EQ(answer->value, vpn_error("TUN interface mirvak-tun did not appear after 3 attempts"));
    EXPECT_EQ(events(), (std::vector<std::string>{"connecting", "failed"}));

    const auto lines = messages(capture, kTarget);
    const auto spawned = starting_with(lines, "vpn: spawned sing-box pid=");
    const auto warnings = starting_with(lines, "vpn: TUN not up on attempt ");
    // Asserted because the loop below indexes both lists by attempt.
    ASSERT_EQ(spawned.size(), 3u);
    ASSERT_EQ(warnings.size(), 3u);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const std::string& spawn_line = spawned[attempt - 1];
        const std::string pid = spawn_line.substr(26, spawn_line.find(' ', 26) - 26);
        EXPECT_EQ(spawn_line, fmt::format("vpn: spawned sing-box pid={} attempt={}", pid, attempt));
        EXPECT_EQ(warnings[attempt - 1],
                  fmt::format("vpn: TUN not up on attempt {}, killing pid={}", attempt, pid));
        EXPECT_FALSE(fs::exists("/proc/" + pid + "/cmdline")) << "attempt " << attempt;
    }
    for (const auto& record : capture.records(kTarget)) {
        if (record.message.starts_with("vpn: TUN not up")) {
            EXPECT_EQ(record.level, log::Level::Warn);
        }
    }

    // A connect after a failed one is accepted; a disconnect after it emits both steps.
    ScopedEnv no_tun("MIRVAK_BOX_NO_TUN", "1");
    // Makes the second connect fail while resolving the engine's path, without going through three
    // more waits.
    app_->fail_resources("gone");
    EXPECT_FALSE(call("connect_vpn", connect_args()).resolved);
    EXPECT_EQ(call("disconnect_vpn").value, nullptr);
    // The list covers both connects. Disconnecting from the failed state announces both steps
    // although the last connect never had an engine.
    EXPECT_EQ(events(), (std::vector<std::string>{"connecting", "failed", "connecting", "failed",
                                                  "disconnecting", "disconnected"}));
}

TEST_F(ManagerTest, CancelDuringTheWaitEndsTheConnectAtOnce) {
    ScopedEnv no_tun("MIRVAK_BOX_NO_TUN", "1");
    // Both commands must cut the wait and leave the same events, log and state behind.
    for (const std::string canceller : {"disconnect_vpn", "disable_method"}) {
        SCOPED_TRACE(canceller);
        log::Capture capture;
        // Both rounds share app_, so the events from here on are this round's.
        const auto before = app_->events().size();
        auto connect = invoke("connect_vpn", connect_args());
        // By now the first attempt has run out and the second engine is up, so the cancel falls
        // into the second wait.
        ASSERT_TRUE(wait_for_line(capture, "attempt=2"));
        // Not waited for yet: the connect's own answer is examined first.
        auto cancel = invoke(canceller);
        const auto answer = connect->wait(30s);
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->resolved) << answer->value;
        EXPECT_EQ(cancel->wait(30s)->value, nullptr);

        const auto lines = messages(capture, kTarget);
        const auto spawned = starting_with(lines, "vpn: spawned sing-box pid=");
        // Also shows that no third attempt followed the cancel.
        ASSERT_EQ(spawned.size(), 2u);
        const std::string pid = spawned[1].substr(26, spawned[1].find(' ', 26) - 26);
        // The wait ended by the cancel, not by running out.
        EXPECT_EQ(starting_with(lines, "vpn: TUN not up").size(), 1u);
        EXPECT_EQ(lines.back(), "vpn connect cancelled by user (in-attempt 2, pid=" + pid + ")");
        EXPECT_FALSE(fs::exists("/proc/" + pid + "/cmdline"));
        // The queued disconnect found nothing to do and said nothing.
        const auto all = events();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
                  (std::vector<std::string>{"connecting", "disconnected"}));
        EXPECT_EQ(call("status_vpn").value, "disconnected");
    }
}

TEST_F(ManagerTest, RaisedFlagIsClearedByTheNextConnect) {
    ScopedEnv no_tun("MIRVAK_BOX_NO_TUN", "1");
    // Raised while nothing runs: changes nothing visible.
    EXPECT_EQ(call("disable_method").value, nullptr);
    EXPECT_TRUE(events().empty());
    log::Capture capture;
    auto connect = invoke("connect_vpn", connect_args());
    // The connect cleared the flag: it gets to its first wait instead of ending before it.
    ASSERT_TRUE(wait_for_line(capture, "attempt=1"));
    // A flag left standing would have logged a cancelled line in place of the first spawn.
    EXPECT_TRUE(starting_with(messages(capture, kTarget), "vpn connect cancelled").empty());
    // Ends the connect here, which saves the test the remaining waits.
    EXPECT_EQ(call("disable_method").value, nullptr);
    EXPECT_TRUE(connect->wait(30s)->resolved);
}

TEST_F(ManagerTest, EngineThatCannotStartOrResourceThatIsMissing) {
    struct Case {
        const char* name;
        std::function<void(RecordingApp&, const fs::path&)> arrange;
        std::string error;
        // The engine's path is resolved before the connect line is logged, so a missing resource
        // leaves no such line, while an engine that fails to start does.
        bool connect_line_logged;
    };
    ScratchDir empty;
    // The first row maps the engine to a path inside an empty directory: the path resolves, and it
    // is the start of the process that fails.
    const Case cases[] = {
        {"engine missing",
         [](RecordingApp& app, const fs::path& dir) {
             app.set_resource_dir(dir);
             app.map_resource(std::string(kEngineResource), dir / kEngineResource);
         },
         "failed to spawn sing-box: No such file or directory (os error 2)", true},
        {"resource not resolved",
         [](RecordingApp& app, const fs::path&) { app.fail_resources("no resource folder"); },
         "resource resources/mirvak-box/win/mirvak-box.exe not found: no resource folder", false},
    };
    // The rows share one manager, so the second connect starts from the failed state that the
    // first one left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*app_, empty.path());
        log::Capture capture;
        const auto before = app_->events().size();
        EXPECT_EQ(call("connect_vpn", connect_args()).value, vpn_error(c.error));
        const auto all = events();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
                  (std::vector<std::string>{"connecting", "failed"}));
        const auto lines = messages(capture, kTarget);
        EXPECT_EQ(starting_with(lines, "vpn connect: ").size(), c.connect_line_logged ? 1u : 0u);
        EXPECT_TRUE(starting_with(lines, "vpn: spawned").empty()) << "no attempt may follow";
        EXPECT_EQ(call("status_vpn").value, "failed");
    }
}

TEST_F(ManagerTest, DisconnectWhileDisconnectedSaysNothing) {
    // Answered like a disconnect that had something to stop; only the missing events show the
    // difference.
    EXPECT_EQ(call("disconnect_vpn").value, nullptr);
    EXPECT_EQ(call("status_vpn").value, "disconnected");
    EXPECT_TRUE(events().empty());
}

TEST_F(ManagerTest, FailedEmitIsOnlyAWarning) {
    // Gives the shortest connect that still emits: connecting, then failed, with no engine and no
    // other log line. That lets the whole log be compared with two warnings, one for each event.
    app_->fail_resources("none");
    app_->fail_emits("window gone");
    log::Capture capture;
    EXPECT_EQ(call("connect_vpn", connect_args()).value,
              vpn_error("resource resources/mirvak-box/win/mirvak-box.exe not found: none"));
    // The state moves on although neither event got out.
    EXPECT_EQ(call("status_vpn").value, "failed");
    EXPECT_EQ(messages(capture, kTarget),
              (std::vector<std::string>{"vpn: emit status event failed: window gone",
                                        "vpn: emit status event failed: window gone"}));
}

// A real engine handed to the manager ends with the disconnect, or with the manager
// when its last sender goes.
TEST(VpnActorStates, EngineIsStoppedByDisconnectAndWhenEverySenderIsGone) {
    ScratchDir home;
    ScopedEnv appdata("APPDATA", home.path().string());
    ScopedEnv no_tun("MIRVAK_BOX_NO_TUN", "1");
    const auto environment = system_vpn_environment();
    for (const bool by_disconnect : {true, false}) {
        SCOPED_TRACE(by_disconnect ? "disconnect" : "senders gone");
        // Launched by the test itself, so that the actor can be started as Connected with an
        // engine in hand and no connect is needed.
        auto engine = testing::run_task(
            environment.launcher->launch(testing::engine_under_test(), testing::sample_config()));
        ASSERT_TRUE(engine.ok());
        // Taken now, because the engine is moved into the actor below.
        const std::string proc = fmt::format("/proc/{}/cmdline", (*engine)->pid());
        auto app = std::make_shared<RecordingApp>();
        auto cancel = std::make_shared<CancelState>();
        auto channel = std::make_shared<CommandChannel>(runtime::tasks().get_executor(), 32);
        auto sender = std::make_shared<CommandSender>(channel);
        log::Capture capture;
        runtime::spawn(run_vpn_actor(VpnActor{app, std::move(engine).value(), channel, cancel,
                                              VpnStatus::Connected, environment}));
        EXPECT_TRUE(fs::exists(proc));
        if (by_disconnect) {
            EXPECT_TRUE(testing::run_task(request_disconnect(VpnManager{sender, cancel})).ok());
            // 25 is the length of the expected text, so the pid behind it is left out of the
            // comparison.
            EXPECT_EQ(messages(capture, kTarget).back().substr(0, 25), "vpn: killed sing-box pid=");
        } else {
            sender.reset();  // the channel closes with its last sender
        }
        // Polled, because dropping the sender brings no reply that would tell when the engine has
        // been stopped.
        EXPECT_TRUE(wait_until([&] { return !fs::exists(proc); })) << "the engine still runs";
        if (!by_disconnect) {
            EXPECT_TRUE(app->events().empty()) << "nothing is announced at the end";
        }
    }
}

}  // namespace
}  // namespace mirvak::vpn

namespace mirvak::vpn {
namespace {

TEST(ManagerHost, KilledProgramLeavesNoEngine) {
    // Orphans come to this process, so that it can see how they end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    ScratchDir home;
    ScopedEnv appdata("APPDATA", home.path().string());
    ScopedEnv no_tun("MIRVAK_BOX_NO_TUN", "1");
    // The host runs a manager in a process of its own that can be killed without ending the test.
    // Its output is piped because it prints its log there, each line beginning with "log ".
    auto host = platform::ChildProcess::spawn(
        {MIRVAK_VPN_TEST_HOST,
         {"manager", testing::program_dir().string(), testing::engine_under_test().string()},
         platform::Stdio::Null,
         platform::Stdio::Pipe,
         platform::Stdio::Inherit});
    ASSERT_TRUE(host.ok()) << host.error().display();
    testing::PipeLines lines(*host->take_stdout(runtime::tasks().get_executor()));
    // Killed before the engine runs, the program would leave it a broken pipe to end
    // on by itself: the kill waits for the engine's start line.
    pid_t engine = 0;
    bool started = false;
    // Waits for both the pid and the start line, in whichever order they arrive.
    while (engine == 0 || !started) {
        const auto line = lines.next_starting_with("log ");
        ASSERT_TRUE(line.has_value()) << "the host started no engine";
        if (line->starts_with("log vpn: spawned sing-box pid=")) {
            // 30 is the 26 characters before the pid plus the four of "log "; stoi stops at the
            // space behind the number.
            engine = std::stoi(line->substr(30));
        } else if (line->find("/out] ") != std::string::npos &&
                   line->find("sing-box started") != std::string::npos) {
            started = true;
        }
    }

    // SIGKILL cannot be handled, so the host gets to run no cleanup: whatever ends the engine has
    // to work without it.
    ASSERT_EQ(::kill(static_cast<pid_t>(*host->pid()), SIGKILL), 0);
    // A death by signal is reported as 128 plus the signal number, here 137.
    EXPECT_EQ(*host->wait(), 128 + SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    pid_t reaped = 0;
    while (reaped != engine && std::chrono::steady_clock::now() < deadline) {
        // Returns 0 while the engine runs and -1 as long as it is not a child of this process;
        // both keep the loop going until the deadline. Its pid comes back once it was handed over
        // and has ended.
        reaped = ::waitpid(engine, &status, WNOHANG);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(reaped, engine) << "the engine outlived the killed program";
    // Tells an engine that was killed from one that ended by itself, for instance on the broken
    // pipe.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Collects other orphans that have ended by now, so that they do not stay behind as zombies in
    // the test process.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace
}  // namespace mirvak::vpn
#else
namespace mirvak::vpn {
namespace {

// Keeps a visible entry in the Windows test run where the process tests would be.
TEST(ManagerTest, LinuxEngineStandIn) {
    GTEST_SKIP()
        << "these drive the Linux build of the engine stand-in, make TUN devices in network "
           "namespaces and watch processes through /proc; the manager's states run here "
           "over the scripted launcher";
}

}  // namespace
}  // namespace mirvak::vpn
#endif

// The system's own adapter list, on both systems.
namespace mirvak::vpn {
namespace {

TEST(TunAdapterPresent, MatchesAnywhereInTheName) {
    const auto adapters = platform::list_network_adapters();
    // Checks the list and its size before front() is used, which is undefined on an empty list.
    ASSERT_TRUE(adapters && !adapters->empty());
    const std::string name = adapters->front().adapter_name;
    EXPECT_TRUE(tun_adapter_present(name));
    // Drops the first character, so the match can no longer start at the beginning of the name:
    // for "lo" it looks for "o".
    EXPECT_TRUE(tun_adapter_present(name.substr(1)));
    EXPECT_FALSE(tun_adapter_present("mirvak-no-such-adapter"));
}

}  // namespace
}  // namespace mirvak::vpn
