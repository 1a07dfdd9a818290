/*
 * Drives the VPN commands through the dispatcher and checks where each request ends: at its name,
 * at the reading of its arguments, at the check of their values, or at the manager. The fixture
 * starts a real manager whose resources are made to fail, so a connect that gets that far ends in
 * a known error. The recording app holds the manager as state and collects events, and an empty
 * event list serves as the sign that a request was stopped early. The last two tests build their
 * own app, one with a manager assembled from its parts and one with none.
 */
#include "handlers/vpn_handler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/runtime.hpp"
#include "handlers/dispatcher.hpp"
#include "support/invocation_probe.hpp"
#include "support/recording_app.hpp"
#include "vpn/manager.hpp"

namespace mirvak {
namespace {

using nlohmann::json;
using testing::InvocationProbe;
using testing::RecordingApp;

// A complete set of connect arguments that passes both checks, so a test can spoil one key and
// know which one caused the refusal. The port is text, not a number, and the optional protocol and
// obfsPassword are left out.
json good_args() {
    return {{"vpnMode", "blacklist"},     {"uuid", "0b5c6a0e-1111-4c3e-9d2b-7a6f5e4d3c2b"},
            {"serverIp", "198.51.100.7"}, {"serverPort", "443"},
            {"domains", json::array()},   {"processes", json::array()},
            {"smartMode", true}};
}

// Returns a changed copy. A discarded value means "remove this key", which leaves null free to be
// stored as a real value: the two cases are tested separately. For example, with(good_args(),
// "serverPort", 443) replaces the text "443" by a number.
json with(json args, const std::string& key, json value) {
    if (value.is_discarded()) {
        args.erase(key);
    } else {
        args[key] = std::move(value);
    }
    return args;
}

// Gives each test its own app and running manager, since GoogleTest builds a new fixture object
// per test; a cancel or a status from one test does not carry over.
class VpnCommandDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the manager starts, so no connect can find the engine. The text comes back at
        // the end of the manager's error, which shows how far a request got.
        app_->fail_resources("kept away from the engine");
        // The handlers look the manager up under exactly this key; without it they reject, as the
        // last test shows.
        app_->manage("manager", vpn::start_vpn_manager(app_, vpn::system_vpn_environment()));
    }
    // An empty result has two causes: the dispatcher does not know the command, or no answer came
    // within the probe's default wait.
    std::optional<testing::Answer> call(const std::string& command, json args = json::object()) {
        InvocationProbe probe;
        Invocation invocation = probe.make(command, std::move(args), app_);
        if (!invoke_handler(invocation)) {
            return std::nullopt;
        }
        return probe.wait();
    }
    std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
};

TEST_F(VpnCommandDispatch, NamesMatchExactly) {
    for (const std::string name :
         {"connect_vpn", "disconnect_vpn", "status_vpn", "disable_method"}) {
        SCOPED_TRACE(name);
        std::string upper = name;
        // Shifts an ASCII lower-case letter to upper case: 'c' - 'a' + 'A' is 'C'. This holds
        // because the names in the list start with a lower-case letter.
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        // For "status_vpn" the near misses are "Status_vpn", "status_vpn ", " status_vpn" and
        // "status_vp", so folding case, trimming or matching a prefix would be noticed.
        for (const std::string& close_name :
             {upper, name + " ", " " + name, name.substr(0, name.size() - 1)}) {
            InvocationProbe probe;
            Invocation invocation = probe.make(close_name, json::object(), app_);
            EXPECT_FALSE(invoke_handler(invocation)) << close_name;
            // An unknown name is reported by the return value alone; the invocation itself must
            // stay unanswered.
            EXPECT_EQ(probe.answers(), 0);
        }
    }
    // The counterpart: the exact name does reach the manager, which has not connected yet.
    EXPECT_EQ(call("status_vpn")->value, "disconnected");
}

TEST_F(VpnCommandDispatch, ArgumentsAreReadInOrderBeforeAnythingRuns) {
    struct Case {
        const char* name;
        json args;
        std::string rejection;
    };
    const json discarded = json(json::value_t::discarded);
    // Each row spoils one argument, apart from "first failing argument wins": there serverIp is
    // missing and serverPort has the wrong type, and only serverIp is reported because reading
    // stops at the first failure. The texts after [json.exception.type_error.302] are the JSON
    // library's own.
    const Case cases[] = {
        {"no vpnMode", with(good_args(), "vpnMode", discarded),
         "invalid args `vpnMode` for command `connect_vpn`: command connect_vpn missing required "
         "key vpnMode"},
        {"port as a number", with(good_args(), "serverPort", 443),
         "invalid args `serverPort` for command `connect_vpn`: [json.exception.type_error.302] "
         "type must be string, but is number"},
        {"uuid of the wrong type", with(good_args(), "uuid", 5),
         "invalid args `uuid` for command `connect_vpn`: [json.exception.type_error.302] type "
         "must be string, but is number"},
        {"a domain that is no text", with(good_args(), "domains", json::array({"a", 1})),
         "invalid args `domains` for command `connect_vpn`: [json.exception.type_error.302] type "
         "must be string, but is number"},
        {"smartMode as text", with(good_args(), "smartMode", "yes"),
         "invalid args `smartMode` for command `connect_vpn`: [json.exception.type_error.302] "
         "type must be boolean, but is string"},
        {"first failing argument wins",
         with(with(good_args(), "serverIp", discarded), "serverPort", 443),
         "invalid args `serverIp` for command `connect_vpn`: command connect_vpn missing required "
         "key serverIp"},
        {"obfsPassword of the wrong type", with(good_args(), "obfsPassword", true),
         "invalid args `obfsPassword` for command `connect_vpn`: [json.exception.type_error.302] "
         "type must be string, but is boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = call("connect_vpn", c.args);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->resolved);
        EXPECT_EQ(answer->value, c.rejection);
    }
    // The manager saw none of them.
    EXPECT_TRUE(app_->events().empty());
}

TEST_F(VpnCommandDispatch, ValuesThePageGotWrongAreConfigErrors) {
    struct Case {
        const char* name;
        json args;
        std::string message;
    };
    // These arguments have the right types but unusable values. The mode is checked before the
    // protocol and is case-sensitive, so "Whitelist" is refused as written, while " WireGuard " is
    // trimmed and lowered before it is reported. 65536 is one above the largest 16-bit port, and
    // "hy2" is taken as hysteria2, which then lacks its password.
    const Case cases[] = {
        {"bad mode and bad protocol report the mode",
         with(with(good_args(), "vpnMode", "Whitelist"), "protocol", "wireguard"),
         "Config: unknown vpn mode: Whitelist"},
        {"bad protocol", with(good_args(), "protocol", " WireGuard "),
         "Config: unsupported protocol wireguard"},
        {"port too large", with(good_args(), "serverPort", "65536"),
         "Config: invalid server_port 65536: number too large to fit in target type"},
        {"hysteria2 without a password", with(good_args(), "protocol", "hy2"),
         "Config: hysteria2 password is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = call("connect_vpn", c.args);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->resolved);
        EXPECT_EQ(answer->value, (json{{"code", "config"}, {"message", c.message}}));
    }
    // Has to come before the next request, which does reach the manager.
    EXPECT_TRUE(app_->events().empty());

    // A JSON null counts as absent: the request reaches the manager.
    const auto answer = call("connect_vpn", with(good_args(), "protocol", nullptr));
    // The code is now "vpn" and no longer "config", and the message ends with the text given in
    // SetUp: the null protocol passed the value checks and the manager failed at the engine's
    // file.
    EXPECT_EQ(answer->value,
              (json{{"code", "vpn"},
                    {"message",
                     "VPN: resource resources/mirvak-box/win/mirvak-box.exe not found: kept away "
                     "from the engine"}}));
}

TEST_F(VpnCommandDispatch, DisableMethodAnswersAtOnce) {
    InvocationProbe probe;
    Invocation invocation = probe.make("disable_method", json::object(), app_);
    ASSERT_TRUE(invoke_handler(invocation));
    // Counted without waiting, so the answer must have been given before invoke_handler returned.
    ASSERT_EQ(probe.answers(), 1);
    EXPECT_EQ(probe.wait()->value, nullptr);
    // The handler raises the flag in the cancel state that the registered manager holds, and it
    // does so without an event.
    EXPECT_TRUE(app_->state<vpn::VpnManager>("manager")->cancel->cancelled.load());
    EXPECT_TRUE(app_->events().empty());
}

// The status of an idle manager is answered before the dispatcher returns, with
// no task and no command; while a command is on its way to the manager, the
// status waits behind it as before.
TEST(VpnStatusCommand, AnsweredAtOnceOnlyWhileTheManagerIsIdle) {
    using namespace std::chrono_literals;
    auto app = std::make_shared<RecordingApp>();
    auto channel = std::make_shared<vpn::CommandChannel>(runtime::tasks().get_executor(), 32);
    auto board = std::make_shared<vpn::StatusBoard>();
    auto cancel = std::make_shared<CancelState>();
    // Nobody serves the channel yet: a status that queued would get no answer.
    app->manage("manager",
                vpn::VpnManager{std::make_shared<vpn::CommandSender>(channel), cancel, board});

    // Differs from the "disconnected" of a fresh manager, so a "failed" answer shows that the
    // status was read from the board.
    board->set(vpn::VpnStatus::Failed);
    {
        InvocationProbe probe;
        Invocation invocation = probe.make("status_vpn", json::object(), app);
        ASSERT_TRUE(invoke_handler(invocation));
        ASSERT_EQ(probe.answers(), 1);
        EXPECT_EQ(probe.wait()->value, "failed");
    }

    // Only the count is raised; no connect enters the channel. The count therefore stays up until
    // command_served() is called by hand below.
    board->command_queued();  // a connect on its way
    InvocationProbe queued;
    Invocation invocation = queued.make("status_vpn", json::object(), app);
    ASSERT_TRUE(invoke_handler(invocation));
    // That no answer comes can only be shown by waiting, so this step costs the full 300 ms in a
    // passing run.
    EXPECT_FALSE(queued.wait(300ms).has_value()) << "answered past a command in flight";

    // The manager serves what is queued, the status among it.
    runtime::spawn(vpn::run_vpn_actor(
        vpn::VpnActor{app, nullptr, channel, cancel, vpn::VpnStatus::Failed, {}, board}));
    // The actor starts with Failed as its own status, so the queued request gets the same word as
    // the idle one did.
    const auto answer = queued.wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value, "failed");
    EXPECT_FALSE(board->settled().has_value());  // the connect that never came is still counted

    // The manager counts the status off just after answering it: wait for that,
    // then the connect that never came is the last one counted.
    board->command_served();
    // The count was 1 for the connect and 2 with the queued status; the two are taken off here and
    // by the manager, in either order. The deadline keeps a count that never reaches zero from
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!board->settled() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // An empty optional is unequal to a status, so running into the deadline fails here.
    EXPECT_EQ(board->settled(), vpn::VpnStatus::Failed);
    board->close();
    // Closing hides the status although nothing is counted any more and Failed was the last one
    // set.
    EXPECT_FALSE(board->settled().has_value()) << "a manager that ended shows no status";
}

// The names are known, so the dispatcher still returns true; the missing state is reported as the
// answer, in a bare string that names the command.
TEST(VpnCommandsWithoutManager, AreRejected) {
    auto app = std::make_shared<RecordingApp>();
    for (const std::string name : {"disconnect_vpn", "status_vpn", "disable_method"}) {
        InvocationProbe probe;
        Invocation invocation = probe.make(name, json::object(), app);
        ASSERT_TRUE(invoke_handler(invocation));
        const auto answer = probe.wait();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->value, "state `manager` is not managed for command `" + name + "`");
    }
}

}  // namespace
}  // namespace mirvak
