/*
 * Runs the VPN as one coroutine that owns the engine and takes commands from a channel, one after
 * another. A connect builds the configuration, then starts the engine and looks for its adapter
 * until an attempt succeeds, the attempts run out or the cancel flag is raised. The flag is shared
 * with the clients because a disconnect waiting in the channel could not interrupt a running
 * connect. Status changes go through set_status, which also updates the board and tells the page.
 * When the channel closes, the loop ends and stops an engine still held.
 */
#include "vpn/manager.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/ascii.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "platform/env.hpp"
#include "platform/network_adapters.hpp"
#include "vpn/engine_config.hpp"
#include "vpn/masking.hpp"

namespace mirvak::vpn {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "mirvak_vpn_lib::vpn::manager";

// The separator goes between parts only: "a" and "b" give "a,b", and an empty list gives an empty
// string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

// Carries out commands on a VpnActor it only refers to; run_vpn_actor keeps both in the same
// coroutine frame, with the state declared first so that it outlives the handler.
class Actor {
public:
    explicit Actor(VpnActor& state) : s_(state) {}

    // The command lives in this coroutine's frame until the end, which keeps the request valid
    // while connect() is suspended. The reply goes out after the work, when the new status is
    // already set.
    asio::awaitable<void> handle(VpnCommand command) {
        if (auto* connect = std::get_if<ConnectCommand>(&command)) {
            auto result = co_await this->connect(*connect->request);
            connect->reply.send(std::move(result));
        } else if (auto* disconnect = std::get_if<DisconnectCommand>(&command)) {
            auto result = co_await this->disconnect();
            disconnect->reply.send(std::move(result));
        } else if (auto* status = std::get_if<StatusCommand>(&command)) {
            status->reply.send(s_.status);
        }
    }

private:
    asio::awaitable<Result<void>> connect(const ConnectRequest& request) {
        // A connect may start from Disconnected or Failed; a refused one leaves the status, the
        // flag and the engine as they were.
        switch (s_.status) {
            case VpnStatus::Connecting:
                co_return fail(AppError::vpn("already connecting"));
            case VpnStatus::Connected:
                co_return fail(AppError::vpn("already connected"));
            case VpnStatus::Disconnecting:
                co_return fail(AppError::vpn("currently disconnecting"));
            case VpnStatus::Disconnected:
            case VpnStatus::Failed:
                break;
        }
        set_status(s_, VpnStatus::Connecting);
        // Clears a raise left by an earlier disconnect, even one that found nothing to stop;
        // otherwise this connect would end before its first attempt.
        s_.cancel->cancelled.store(false);

        auto app = s_.app.lock();
        if (!app) {
            co_return failed(AppError::vpn("application is gone"));
        }
        auto engine_path = resolve_resource(*app, kEngineResource);
        if (!engine_path) {
            co_return failed(std::move(engine_path).error());
        }
        auto rule_set_path = resolve_resource(*app, kRuleSetResource);
        if (!rule_set_path) {
            co_return failed(std::move(rule_set_path).error());
        }
        // The strong reference is given up before the attempts, so that a long connect does not
        // keep the application alive.
        app.reset();

        // Collected once for both log lines: one prints them masked, the other passes them to
        // config_for_log with the configuration text.
        const auto secrets = connection_secrets(request.protocol);
        log::info(kTarget, "vpn connect: server={} proxy={} mode={} smart={}", request.server_ip,
                  join(mask_secrets(secrets), ","), vpn_mode_name(request.vpn_mode),
                  request.smart_mode);
        const std::string level = engine_log_level();
        auto config = build_engine_config(request, std::move(rule_set_path).value(), level);
        if (!config) {
            co_return failed(std::move(config).error());
        }
        log::info(kTarget, "vpn: sing-box config:\n{}", config_for_log(*config, secrets));

        // Paths and configuration are reused by each attempt. Just a missing adapter leads to
        // another one; a failed launch ends the connect at once as Failed.
        for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
            if (s_.cancel->cancelled.load()) {
                log::info(kTarget, "vpn connect cancelled by user (pre-attempt {})", attempt);
                set_status(s_, VpnStatus::Disconnected);
                co_return Result<void>();
            }
            auto launched = co_await s_.environment.launcher->launch(*engine_path, *config);
            if (!launched) {
                co_return failed(std::move(launched).error());
            }
            std::unique_ptr<RunningEngine> engine = std::move(launched).value();
            const std::uint32_t pid = engine->pid();
            log::info(kTarget, "vpn: spawned sing-box pid={} attempt={}", pid, attempt);

            // The adapter is looked for once, after the wait, and not polled. With the default of
            // 1500 ms, even an engine that is up at once is reported connected after about a
            // second and a half.
            if (co_await cancellable_wait(*s_.cancel, s_.environment.attempt_wait) ==
                WaitEnd::Cancelled) {
                log::info(kTarget, "vpn connect cancelled by user (in-attempt {}, pid={})", attempt,
                          pid);
                // The engine is stopped before the status changes, so Disconnected means that it
                // has ended. A cancelled connect answers with success, and the status tells the
                // outcome.
                co_await engine->stop();
                set_status(s_, VpnStatus::Disconnected);
                co_return Result<void>();
            }
            if (s_.environment.adapters->present(kTunName)) {
                // Until here the engine belongs to this attempt; from now on the actor holds it
                // for a later disconnect.
                s_.engine = std::move(engine);
                set_status(s_, VpnStatus::Connected);
                log::info(kTarget, "vpn connected (pid={})", pid);
                co_return Result<void>();
            }
            log::warn(kTarget, "vpn: TUN not up on attempt {}, killing pid={}", attempt, pid);
            // Waited for before the next launch, so that two engines do not compete for the same
            // adapter name and port.
            co_await engine->stop();
        }
        set_status(s_, VpnStatus::Failed);
        co_return fail(AppError::vpn(fmt::format(
            "TUN interface {} did not appear after {} attempts", kTunName, kConnectAttempts)));
    }

    // Sets Failed and hands the error back, so that an early exit cannot leave the status at
    // Connecting.
    Result<void> failed(AppError error) {
        set_status(s_, VpnStatus::Failed);
        return fail(std::move(error));
    }

    asio::awaitable<Result<void>> disconnect() {
        // Disconnecting twice is a success. From Failed, with no engine held, the code below just
        // moves the status to Disconnected.
        if (s_.status == VpnStatus::Disconnected) {
            co_return Result<void>();
        }
        if (s_.status == VpnStatus::Disconnecting) {
            co_return fail(AppError::vpn("already disconnecting"));
        }
        set_status(s_, VpnStatus::Disconnecting);
        s_.cancel->raise();
        // Taking the engine out first leaves the actor without one during the wait, so it cannot
        // be stopped a second time.
        if (auto engine = std::exchange(s_.engine, nullptr)) {
            const std::uint32_t pid = engine->pid();
            co_await engine->stop();
            log::info(kTarget, "vpn: killed sing-box pid={}", pid);
        }
        set_status(s_, VpnStatus::Disconnected);
        co_return Result<void>();
    }

    VpnActor& s_;
};

}  // namespace

std::string_view status_text(VpnStatus status) {
    switch (status) {
        case VpnStatus::Disconnected:
            return "disconnected";
        case VpnStatus::Connecting:
            return "connecting";
        case VpnStatus::Connected:
            return "connected";
        case VpnStatus::Disconnecting:
            return "disconnecting";
        case VpnStatus::Failed:
            return "failed";
    }
    return "failed";
}

// --- the channel ---

asio::awaitable<bool> CommandSender::send(VpnCommand command) {
    // as_tuple turns a closed channel into an error code instead of an exception. When the channel
    // is full, the sender waits here for room.
    auto [error] =
        co_await channel_->async_send({}, std::move(command), asio::as_tuple(asio::use_awaitable));
    co_return !error;
}

// --- the status board ---

std::optional<VpnStatus> StatusBoard::settled() const {
    std::lock_guard lock(mutex_);
    // A status counts as settled only when no command is queued or running, since such a command
    // may still change it.
    if (closed_ || in_flight_ != 0) {
        return std::nullopt;
    }
    return status_;
}

void StatusBoard::command_queued() {
    std::lock_guard lock(mutex_);
    ++in_flight_;
}

// Pairs with command_queued: one call for each command received and handled, or the board stays
// unsettled.
void StatusBoard::command_served() {
    std::lock_guard lock(mutex_);
    --in_flight_;
}

void StatusBoard::set(VpnStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

void StatusBoard::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

// --- the manager ---

VpnManager start_vpn_manager(const std::shared_ptr<AppHandle>& app, VpnEnvironment environment) {
    // The flag, channel and board are shared: clients hold them through the returned VpnManager,
    // the actor through its state.
    auto cancel = std::make_shared<CancelState>();
    auto channel =
        std::make_shared<CommandChannel>(runtime::tasks().get_executor(), kCommandCapacity);
    auto board = std::make_shared<StatusBoard>();
    VpnActor actor{app, nullptr, channel, cancel, VpnStatus::Disconnected, std::move(environment)};
    actor.board = board;
    // A manager that died must not leave commands waiting for it: its channel closes,
    // and every sender learns that the actor is gone.
    asio::co_spawn(runtime::tasks(), run_vpn_actor(std::move(actor)),
                   [channel, board](std::exception_ptr error) {
                       if (error) {
                           log::error(kTarget, "vpn: manager task failed: {}",
                                      runtime::describe(error));
                       }
                       // The board closes first, so by the time a waiting sender learns of the
                       // closed channel, settled() already gives nothing.
                       board->close();
                       channel->close();
                   });
    return {std::make_shared<CommandSender>(std::move(channel)), std::move(cancel),
            std::move(board)};
}

asio::awaitable<void> run_vpn_actor(VpnActor actor) {
    Actor handler(actor);
    for (;;) {
        auto [error, command] =
            co_await actor.rx->async_receive(asio::as_tuple(asio::use_awaitable));
        if (error) {
            break;
        }
        co_await handler.handle(std::move(command));
        // Counted off after handle() has set the new status, so settled() cannot show the one from
        // before the command.
        if (actor.board) {
            actor.board->command_served();
        }
    }
    // A closed channel can leave a connected engine behind; it is stopped here so that it does not
    // outlive the manager.
    if (auto engine = std::exchange(actor.engine, nullptr)) {
        co_await engine->stop();
    }
}

// Setting the same status again sends no event. The actor and the board change before the page is
// told, and a failed event is only logged: the new status stands.
void set_status(VpnActor& actor, VpnStatus status) {
    if (actor.status == status) {
        return;
    }
    actor.status = status;
    if (actor.board) {
        actor.board->set(status);
    }
    auto app = actor.app.lock();
    auto emitted =
        app ? app->emit_all(kStatusEvent, nlohmann::json(std::string(status_text(status))))
            : Result<void, std::string>(fail(std::string("application is gone")));
    if (!emitted) {
        log::warn(kTarget, "vpn: emit status event failed: {}", emitted.error());
    }
}

Result<std::filesystem::path> resolve_resource(AppHandle& app, std::string_view relative) {
    auto path = app.resolve_resource(relative);
    if (!path) {
        return fail(
            AppError::vpn(fmt::format("resource {} not found: {}", relative, path.error())));
    }
    return std::move(path).value();
}

// Only the five listed names reach the configuration: " WARN " becomes "warn", while an unset
// variable or "verbose" gives "debug".
std::string engine_log_level() {
    const auto value = platform::env_unicode("MIRVAK_SINGBOX_LOG");
    if (!value) {
        return "debug";
    }
    std::string level = ascii_lower(trim_unicode_space(*value));
    for (std::string_view known : {"trace", "debug", "info", "warn", "error"}) {
        if (level == known) {
            return level;
        }
    }
    return "debug";
}

// Looks for the text anywhere in either name. A failed listing counts as absent, so connect treats
// it as an adapter that is not up yet.
bool tun_adapter_present(std::string_view name) {
    const auto adapters = platform::list_network_adapters();
    if (!adapters) {
        return false;
    }
    for (const auto& adapter : *adapters) {
        // An adapter name that is not valid UTF-8 is passed over, but the friendly name of that
        // adapter is still tried.
        if (is_valid_utf8(adapter.adapter_name) &&
            adapter.adapter_name.find(name) != std::string::npos) {
            return true;
        }
        if (adapter.friendly_name.find(name) != std::string::npos) {
            return true;
        }
    }
    return false;
}

namespace {

class SystemAdapterProbe final : public AdapterProbe {
public:
    bool present(std::string_view name) override { return tun_adapter_present(name); }
};

}  // namespace

std::shared_ptr<AdapterProbe> system_adapter_probe() {
    return std::make_shared<SystemAdapterProbe>();
}

VpnEnvironment system_vpn_environment() {
    return {process_engine_launcher(), system_adapter_probe(), kAttemptWait};
}

}  // namespace mirvak::vpn
