/*
 * Drives run_vpn_actor through its command channel and compares the reply, the emitted status
 * events, the log lines and the record that FakeEngines keeps of launches, stops and probes. The
 * fixture's start() spawns an actor and returns a VpnManager, whose sender carries the commands
 * and whose cancel state the running actor shares. Tests then wait on request_connect,
 * request_disconnect or request_status while the actor runs on the runtime's executor. The tests
 * without the fixture build the channel by hand, to choose the starting state, to close the
 * channel or to leave it unread. A log capture must be opened before the commands whose lines it
 * is to hold.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "support/fake_engine.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/tasks.hpp"
#include "support/vpn_request.hpp"
#include "vpn/client.hpp"
#include "vpn/manager.hpp"

// The manager's state table, attempts, waits and cancellation, over a scripted
// engine launcher and adapter probe: no engine, no device, no privileges.
namespace mirvak::vpn {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeEngines;
using testing::RecordingApp;
using testing::ScopedEnv;
using testing::wait_until;

// Captures are filtered by this target because some tests compare the whole list of lines, which a
// line from another component would upset.
constexpr std::string_view kTarget = "mirvak_vpn_lib::vpn::manager";

// One FakeEngines object serves as launcher and as adapter probe, so the launches, stops and
// probes of a run end up in one record. With the default wait, a connect that uses up three
// attempts waits about 60 ms in all.
VpnEnvironment fake_environment(const std::shared_ptr<FakeEngines>& engines,
                                std::chrono::nanoseconds attempt_wait = 20ms) {
    return {engines, engines, attempt_wait};
}

std::vector<std::string> messages(const log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& record : capture.records(kTarget)) {
        out.push_back(record.message);
    }
    return out;
}

// Checks the name of each event while collecting. EXPECT is used because the ASSERT macros return
// without a value and so do not compile in a function that returns one.
std::vector<std::string> status_events(const RecordingApp& app) {
    std::vector<std::string> out;
    for (const auto& event : app.events()) {
        EXPECT_EQ(event.name, kStatusEvent);
        out.push_back(event.payload.get<std::string>());
    }
    return out;
}

// A manager over a recording application and scripted engines, in a given state.
class ManagerStates : public ::testing::Test {
protected:
    // Builds a new FakeEngines and a new actor on every call but keeps app_, so a test that loops
    // replaces app_ first to get an event list of its own. The returned manager holds the only
    // sender; dropping its tx closes the channel.
    VpnManager start(std::vector<FakeEngines::Step> script,
                     std::chrono::nanoseconds attempt_wait = 20ms,
                     VpnStatus from = VpnStatus::Disconnected) {
        engines_ = std::make_shared<FakeEngines>(std::move(script));
        app_->set_resource_dir(kProgramDir);
        // Held by both the actor and the returned manager, so a raise() in the test reaches a
        // connect in progress, which reads no further commands until it ends.
        auto cancel = std::make_shared<CancelState>();
        auto channel =
            std::make_shared<CommandChannel>(runtime::tasks().get_executor(), kCommandCapacity);
        // The second field is an engine that already runs. It is null here, so the actor begins
        // without one whatever state it is told to start from.
        runtime::spawn(run_vpn_actor(VpnActor{app_, nullptr, channel, cancel, from,
                                              fake_environment(engines_, attempt_wait)}));
        return {std::make_shared<CommandSender>(channel), cancel};
    }
    Result<void> connect(const VpnManager& manager) {
        return testing::run_task(request_connect(manager, testing::sample_request()));
    }
    // Goes through the same channel as the other commands, so it is answered after those queued
    // before it and shows the state they ended in.
    VpnStatus status(const VpnManager& manager) {
        return testing::run_task(request_status(manager)).value();
    }

    // Only compared as a path: the executable the launcher is asked for must be this directory
    // joined with kEngineResource.
    static inline const fs::path kProgramDir = fs::path("program");
    std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
    std::shared_ptr<FakeEngines> engines_;
    // Unset for the length of each test, so that a level from the developer's shell does not reach
    // the manager.
    ScopedEnv engine_level_{"MIRVAK_SINGBOX_LOG", std::nullopt};
};

TEST_F(ManagerStates, ConnectAttemptsUntilTheAdapterIsUpOrGivesUp) {
    using Step = FakeEngines::Step;
    const Step up = FakeEngines::up();
    const Step none = FakeEngines::no_adapter();
    struct Case {
        const char* name;
        VpnStatus from;
        std::vector<Step> script;
        // Empty when the connect must succeed; otherwise the text that AppError::vpn wraps.
        std::optional<std::string> error;
        // Counts calls of the launcher, failed starts included, so an attempt that never got an
        // engine still adds one here but nothing to stopped.
        std::size_t launches;
        std::size_t stopped;  // engines of attempts that did not bring the adapter
        std::vector<std::string> events;
        VpnStatus after;
    };
    // The row without an adapter has a fourth step that would succeed, so its 3 launches come from
    // the limit on attempts and not from the end of the script. A launch error ends the connect
    // without another try: {none, fails} gives 2 launches but 1 stop, as the second attempt has no
    // engine to stop.
    const Case cases[] = {
        {"adapter at the first attempt",
         VpnStatus::Disconnected,
         {up},
         std::nullopt,
         1,
         0,
         {"connecting", "connected"},
         VpnStatus::Connected},
        {"adapter at the last attempt",
         VpnStatus::Disconnected,
         {none, none, up},
         std::nullopt,
         3,
         2,
         {"connecting", "connected"},
         VpnStatus::Connected},
        {"after a failed connect",
         VpnStatus::Failed,
         {none, up},
         std::nullopt,
         2,
         1,
         {"connecting", "connected"},
         VpnStatus::Connected},
        {"no adapter in three attempts",
         VpnStatus::Disconnected,
         {none, none, none, up},
         "TUN interface mirvak-tun did not appear after 3 attempts",
         3,
         3,
         {"connecting", "failed"},
         VpnStatus::Failed},
        {"engine cannot start",
         VpnStatus::Disconnected,
         {FakeEngines::fails("failed to spawn sing-box: denied")},
         "failed to spawn sing-box: denied",
         1,
         0,
         {"connecting", "failed"},
         VpnStatus::Failed},
        {"engine cannot start again",
         VpnStatus::Disconnected,
         {none, FakeEngines::fails("spawned sing-box has no PID")},
         "spawned sing-box has no PID",
         2,
         1,
         {"connecting", "failed"},
         VpnStatus::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_ = std::make_shared<RecordingApp>();
        // Opened before the connect and closed with the iteration, so each row sees the connect's
        // lines from the first one on and none of another row's.
        log::Capture capture;
        const auto manager = start(c.script, 20ms, c.from);
        const auto reply = connect(manager);
        if (c.error) {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error(), AppError::vpn(*c.error));
        } else {
            EXPECT_TRUE(reply.ok()) << reply.error().display();
        }
        // An answer here also shows that the actor goes on serving commands after a failed
        // connect.
        EXPECT_EQ(status(manager), c.after);
        EXPECT_EQ(status_events(*app_), c.events);
        EXPECT_EQ(engines_->launches(), c.launches);

        // Each attempt without the adapter stops its own engine before the next starts.
        const auto launched = engines_->launched();
        const auto stopped = engines_->stopped();
        ASSERT_EQ(stopped.size(), c.stopped);
        // The stopped pids must be the first ones launched, in the same order. For {none, none,
        // up} these are the first two of three; the third belongs to the connected engine.
        // std::equal reads as many launched pids as there are stopped ones, which is why their
        // number is asserted first.
        EXPECT_TRUE(std::equal(stopped.begin(), stopped.end(), launched.begin()));
        std::vector<std::string> expected_lines;
        // Rebuilds the log from the recorded pids. For {none, none, up} that is spawn 1, not up 1,
        // spawn 2, not up 2, spawn 3 and connected: six lines, whose order also proves that an
        // engine is killed before the next is spawned.
        for (std::size_t i = 0; i < launched.size(); ++i) {
            expected_lines.push_back(
                fmt::format("vpn: spawned sing-box pid={} attempt={}", launched[i], i + 1));
            if (i < stopped.size()) {
                expected_lines.push_back(fmt::format(
                    "vpn: TUN not up on attempt {}, killing pid={}", i + 1, launched[i]));
            }
        }
        if (!c.error) {
            expected_lines.push_back(fmt::format("vpn connected (pid={})", launched.back()));
        }
        auto lines = messages(capture);
        // The two lines indexed below and the begin() + 2 further down need at least this many.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(lines[0].starts_with("vpn connect: server=198.51.100.7 ")) << lines[0];
        EXPECT_TRUE(lines[1].starts_with("vpn: sing-box config:\n{")) << lines[1];
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), expected_lines);

        // Every attempt starts the engine beside the program with the same configuration.
        for (const auto& executable : engines_->executables()) {
            EXPECT_EQ(executable, kProgramDir / kEngineResource);
        }
        // Comparing with the first configuration shows that a retry does not change it; the
        // address shows that the server of the request got into it.
        for (const auto& config : engines_->configs()) {
            EXPECT_EQ(config, engines_->configs().front());
            EXPECT_NE(config.find("198.51.100.7"), std::string::npos);
        }
        for (const auto& name : engines_->probed()) {
            EXPECT_EQ(name, kTunName);
        }
    }
}

TEST_F(ManagerStates, AdapterIsLookedForOnlyAfterTheAttemptsWait) {
    // The first probe fails so that there is a second one: the wait has to come before each
    // attempt's probe, not just once per connect. Only a lower bound is checked, so a slow machine
    // cannot fail the test.
    const auto manager = start({FakeEngines::no_adapter(), FakeEngines::up()}, 150ms);
    ASSERT_TRUE(connect(manager).ok());
    const auto after = engines_->probed_after();
    ASSERT_EQ(after.size(), 2u);
    for (const auto waited : after) {
        EXPECT_GE(waited, 150ms);
    }
}

TEST_F(ManagerStates, ConnectedEngineStopsWithTheDisconnectOrTheLastSender) {
    for (const bool by_disconnect : {true, false}) {
        SCOPED_TRACE(by_disconnect ? "disconnect" : "senders gone");
        app_ = std::make_shared<RecordingApp>();
        auto manager = start({FakeEngines::up()});
        ASSERT_TRUE(connect(manager).ok());
        const auto pid = engines_->launched().at(0);
        // Opened after the connect, so that the disconnect's single line can be compared as the
        // whole log.
        log::Capture capture;
        if (by_disconnect) {
            EXPECT_TRUE(testing::run_task(request_disconnect(manager)).ok());
            EXPECT_EQ(messages(capture),
                      std::vector<std::string>{fmt::format("vpn: killed sing-box pid={}", pid)});
            EXPECT_EQ(status(manager), VpnStatus::Disconnected);
            EXPECT_EQ(status_events(*app_),
                      (std::vector<std::string>{"connecting", "connected", "disconnecting",
                                                "disconnected"}));
        } else {
            manager.tx.reset();  // the channel closes with its last sender
            // No reply tells when the actor has finished after its senders are gone, so the
            // recorded stop is polled for.
            ASSERT_TRUE(wait_until([&] { return !engines_->stopped().empty(); }));
            EXPECT_EQ(status_events(*app_), (std::vector<std::string>{"connecting", "connected"}))
                << "nothing is announced at the end";
        }
        // Comparing the whole list also rules out a second stop of the same engine.
        EXPECT_EQ(engines_->stopped(), std::vector<std::uint32_t>{pid});
    }
}

// A disconnect, or a window's cancel, while an attempt waits for the adapter.
TEST_F(ManagerStates, CancelDuringTheWaitStopsThatAttemptsEngine) {
    for (const bool by_disconnect : {true, false}) {
        SCOPED_TRACE(by_disconnect ? "disconnect" : "cancel flag");
        app_ = std::make_shared<RecordingApp>();
        log::Capture capture;
        // With a wait of an hour the connect can only end in time if the wait is cut. The second
        // step would bring the adapter, so a manager that went on to another attempt would show as
        // connected.
        auto manager = start({FakeEngines::no_adapter(), FakeEngines::up()}, 1h);
        auto launched = std::make_shared<std::promise<void>>();
        // Set after start(), which creates engines_, and before the connect, so that the launch
        // cannot be missed. The hook owns a share of the promise and allows one launch: a second
        // set_value() would throw.
        engines_->on_launch = [launched](std::uint32_t) { launched->set_value(); };
        // Runs as a future because the connect has to stay pending while this thread cancels it.
        auto connecting =
            asio::co_spawn(runtime::tasks(), request_connect(manager, testing::sample_request()),
                           asio::use_future);
        ASSERT_EQ(launched->get_future().wait_for(10s), std::future_status::ready);
        if (by_disconnect) {
            // Raises the cancel flag and queues a command. The actor reads that command only when
            // the connect is over, finds itself disconnected and answers without an error.
            EXPECT_TRUE(testing::run_task(request_disconnect(manager)).ok());
        } else {
            manager.cancel->raise();
        }
        ASSERT_EQ(connecting.wait_for(10s), std::future_status::ready) << "the wait was not cut";
        // A cancelled connect answers as a success; only the events and the status tell it from
        // one that connected.
        EXPECT_TRUE(connecting.get().ok());

        const auto pid = engines_->launched().at(0);
        EXPECT_EQ(engines_->stopped(), std::vector<std::uint32_t>{pid});
        EXPECT_TRUE(engines_->probed().empty()) << "a cancelled attempt looked for the adapter";
        EXPECT_EQ(messages(capture).back(),
                  fmt::format("vpn connect cancelled by user (in-attempt 1, pid={})", pid));
        // The queued disconnect found nothing to do and said nothing.
        EXPECT_EQ(status_events(*app_), (std::vector<std::string>{"connecting", "disconnected"}));
        EXPECT_EQ(status(manager), VpnStatus::Disconnected);
    }
}

TEST_F(ManagerStates, CancelBetweenAttemptsStartsNoFurtherEngine) {
    log::Capture capture;
    auto manager = start({FakeEngines::no_adapter(), FakeEngines::up()});
    // Raised while the first attempt's engine is being stopped.
    engines_->on_stop = [cancel = manager.cancel](std::uint32_t) { cancel->raise(); };
    ASSERT_TRUE(connect(manager).ok());
    // The script still holds a step that would connect, but the flag is looked at before attempt 2
    // launches anything. The log line says pre-attempt, where a cancel during the wait says
    // in-attempt.
    EXPECT_EQ(engines_->launches(), 1u);
    EXPECT_EQ(messages(capture).back(), "vpn connect cancelled by user (pre-attempt 2)");
    EXPECT_EQ(status_events(*app_), (std::vector<std::string>{"connecting", "disconnected"}));
}

TEST_F(ManagerStates, FlagRaisedBeforeTheConnectIsCleared) {
    auto manager = start({FakeEngines::up()});
    manager.cancel->raise();
    ASSERT_TRUE(connect(manager).ok());
    // The reply alone would not do, since a cancelled connect is answered without an error too.
    EXPECT_EQ(status(manager), VpnStatus::Connected);
    EXPECT_EQ(engines_->launches(), 1u);
}

TEST_F(ManagerStates, MissingResourceStartsNoEngine) {
    auto manager = start({FakeEngines::up()});
    // Set before the connect, because that is when the manager resolves the engine's path.
    app_->fail_resources("no resource folder");
    EXPECT_EQ(connect(manager).error(),
              AppError::vpn("resource resources/mirvak-box/win/mirvak-box.exe not found: no "
                            "resource folder"));
    EXPECT_EQ(engines_->launches(), 0u);
    // The connect had already left Disconnected when the path failed to resolve, so it ends as
    // Failed although no engine was involved.
    EXPECT_EQ(status(manager), VpnStatus::Failed);
}

// The actor started in each state the table names, fed one command.
TEST(VpnActorStates, RefusalsAndDisconnectsFromEveryState) {
    struct Case {
        VpnStatus from;
        bool connect;  // else disconnect
        std::optional<std::string> error;
        std::vector<std::string> events;
    };
    // A refusal emits nothing. A disconnect from Disconnected succeeds silently, while from Failed
    // it goes through both steps although there is no engine. Connects from Disconnected and
    // Failed are accepted and belong to the attempts table above.
    const Case cases[] = {
        {VpnStatus::Connecting, true, "already connecting", {}},
        {VpnStatus::Connected, true, "already connected", {}},
        {VpnStatus::Disconnecting, true, "currently disconnecting", {}},
        {VpnStatus::Disconnecting, false, "already disconnecting", {}},
        {VpnStatus::Disconnected, false, std::nullopt, {}},
        {VpnStatus::Connecting, false, std::nullopt, {"disconnecting", "disconnected"}},
        {VpnStatus::Connected, false, std::nullopt, {"disconnecting", "disconnected"}},
        {VpnStatus::Failed, false, std::nullopt, {"disconnecting", "disconnected"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            fmt::format("{} {}", status_text(c.from), c.connect ? "connect" : "disconnect"));
        auto app = std::make_shared<RecordingApp>();
        // Has no script, as none of the rows may get as far as a launch.
        auto engines = std::make_shared<FakeEngines>();
        auto cancel = std::make_shared<CancelState>();
        auto channel = std::make_shared<CommandChannel>(runtime::tasks().get_executor(), 32);
        VpnManager manager{std::make_shared<CommandSender>(channel), cancel};
        runtime::spawn(run_vpn_actor(
            VpnActor{app, nullptr, channel, cancel, c.from, fake_environment(engines)}));

        const auto reply =
            c.connect ? testing::run_task(request_connect(manager, testing::sample_request()))
                      : testing::run_task(request_disconnect(manager));
        if (c.error) {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error(), AppError::vpn(*c.error));
        } else {
            EXPECT_TRUE(reply.ok());
        }
        std::vector<std::string> events;
        for (const auto& event : app->events()) {
            events.push_back(event.payload.get<std::string>());
        }
        EXPECT_EQ(events, c.events);
        // The disconnect command raises the flag whatever the manager answers.
        EXPECT_EQ(cancel->cancelled.load(), !c.connect);
        EXPECT_EQ(engines->launches(), 0u) << "a refused connect started an engine";
    }
}

TEST(VpnCommands, ManagerGoneOrReplyDropped) {
    auto cancel = std::make_shared<CancelState>();
    {
        auto channel = std::make_shared<CommandChannel>(runtime::tasks().get_executor(), 32);
        VpnManager manager{std::make_shared<CommandSender>(channel), cancel};
        // Closed while the manager still holds its sender, so the requests fail at sending and not
        // while waiting for a reply.
        channel->close();
        EXPECT_EQ(testing::run_task(request_status(manager)).error(),
                  AppError::vpn("vpn actor is gone"));
        EXPECT_EQ(testing::run_task(request_disconnect(manager)).error(),
                  AppError::vpn("vpn actor is gone"));
        EXPECT_TRUE(cancel->cancelled.load());
    }
    {
        // A manager that takes every command and answers none.
        auto channel = std::make_shared<CommandChannel>(runtime::tasks().get_executor(), 32);
        VpnManager manager{std::make_shared<CommandSender>(channel), cancel};
        auto swallow = [channel]() -> asio::awaitable<void> {
            for (;;) {
                // Each pass destroys the command it received together with the reply sender
                // inside, and that is what the requester sees as a dropped reply. as_tuple hands
                // over the error of a closed channel as a value instead of throwing it, so the
                // loop can end quietly.
                auto [error, command] =
                    co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
                if (error) {
                    co_return;
                }
            }
        };
        runtime::spawn(swallow());
        EXPECT_EQ(testing::run_task(request_status(manager)).error(),
                  AppError::vpn("vpn actor dropped reply"));
        EXPECT_EQ(testing::run_task(request_connect(manager, testing::sample_request())).error(),
                  AppError::vpn("vpn actor dropped reply"));
    }
}

TEST(VpnCommands, ThirtyThirdCommandWaitsForRoom) {
    auto cancel = std::make_shared<CancelState>();
    // Nothing reads this channel until the actor is spawned below, so the first 32 commands fill
    // it and one send stays suspended.
    auto channel =
        std::make_shared<CommandChannel>(runtime::tasks().get_executor(), kCommandCapacity);
    auto sender = std::make_shared<CommandSender>(channel);
    // Shared with the senders: a failed assertion returns while they still run.
    auto queued = std::make_shared<std::atomic<int>>(0);
    // Keeps the receiving ends until the actor has answered, so that every reply can be checked at
    // the end.
    std::vector<std::shared_ptr<ReplyReceiver<VpnStatus>>> replies;
    for (int i = 0; i < 33; ++i) {
        auto [reply, receiver] = make_reply<VpnStatus>(runtime::tasks().get_executor());
        replies.push_back(std::make_shared<ReplyReceiver<VpnStatus>>(std::move(receiver)));
        // Takes everything as parameters, which a coroutine copies or moves into its own frame.
        // Captures would stay in the lambda object, which is gone after each iteration while the
        // send may still be waiting.
        auto send = [](std::shared_ptr<CommandSender> tx, ReplySender<VpnStatus> reply,
                       std::shared_ptr<std::atomic<int>> count) -> asio::awaitable<void> {
            // Built outside the co_await: GCC 12 mishandles temporaries inside it.
            VpnCommand command = StatusCommand{std::move(reply)};
            // Comes back true once the command is in the channel, so the counter counts accepted
            // commands and not attempts to send.
            if (co_await tx->send(std::move(command))) {
                ++*count;
            }
        };
        runtime::spawn(send(sender, std::move(reply), queued));
    }
    ASSERT_TRUE(wait_until([&] { return queued->load() == 32; }));
    // Nothing signals that a sender is still waiting, so a 33rd command gets time to slip in
    // before the count is read again.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(queued->load(), 32) << "a 33rd command got into a full channel";

    // The manager takes one: the waiting sender gets in.
    auto app = std::make_shared<RecordingApp>();
    runtime::spawn(run_vpn_actor(VpnActor{app, nullptr, channel, cancel, VpnStatus::Disconnected,
                                          fake_environment(std::make_shared<FakeEngines>())}));
    ASSERT_TRUE(wait_until([&] { return queued->load() == 33; }));
    // All 33 are answered, the one that had to wait included.
    for (auto& reply : replies) {
        EXPECT_EQ(testing::run_task(reply->receive()), VpnStatus::Disconnected);
    }
}

TEST(EngineLogLevel, FromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        std::string level;
    };
    // Case and surrounding white space do not matter, so " WARN " gives warn. White space inside
    // is not removed: "war n" matches no level and, like any unknown word, gives debug.
    const Case cases[] = {
        {std::nullopt, "debug"}, {"", "debug"},      {" WARN ", "warn"},   {"trace", "trace"},
        {"\tInfo\n", "info"},    {"error", "error"}, {"verbose", "debug"}, {"war n", "debug"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ScopedEnv env("MIRVAK_SINGBOX_LOG", c.value);
        EXPECT_EQ(engine_log_level(), c.level);
    }
    // A value that cannot be read as text falls back like an unknown word.
    ScopedEnv env("MIRVAK_SINGBOX_LOG", testing::NotUnicode{});
    EXPECT_EQ(engine_log_level(), "debug");
}

TEST(ResolveResource, ErrorNamesThePath) {
    RecordingApp app;
    app.set_resource_dir("/opt/mirvak");
    EXPECT_EQ(*resolve_resource(app, kRuleSetResource),
              fs::path("/opt/mirvak/resources/mirvak-box/win/category-ru.json"));
    app.fail_resources("no folder");
    // The message carries the relative name that was asked for, followed by the application's
    // reason.
    EXPECT_EQ(resolve_resource(app, "x/y").error(),
              AppError::vpn("resource x/y not found: no folder"));
}

}  // namespace
}  // namespace mirvak::vpn
