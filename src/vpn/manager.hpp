#pragma once
// The VPN manager: one long-lived task that alone owns the engine and the
// connection status. Commands reach it through a bounded channel, each with a
// one-shot reply; the shared cancel state lets a disconnect cut a connect attempt
// short while the manager is busy with it. Every status change goes to all windows
// as the event "vpn://status".

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/app_handle.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "core/result.hpp"
#include "vpn/connect_request.hpp"
#include "vpn/engine_launcher.hpp"

namespace mirvak::vpn {

enum class VpnStatus : std::uint8_t {
    Disconnected = 0,
    Connecting = 1,
    Connected = 2,
    Disconnecting = 3,
    Failed = 4,
};

// "disconnected", "connecting", "connected", "disconnecting", "failed".
std::string_view status_text(VpnStatus status);

inline constexpr std::string_view kStatusEvent = "vpn://status";
inline constexpr std::string_view kTunName = "mirvak-tun";
inline constexpr std::string_view kEngineResource = "resources/mirvak-box/win/mirvak-box.exe";
inline constexpr std::string_view kRuleSetResource = "resources/mirvak-box/win/category-ru.json";
inline constexpr int kConnectAttempts = 3;
inline constexpr std::size_t kCommandCapacity = 32;

struct ConnectCommand {
    std::unique_ptr<ConnectRequest> request;
    ReplySender<Result<void>> reply;
};
struct DisconnectCommand {
    ReplySender<Result<void>> reply;
};
struct StatusCommand {
    ReplySender<VpnStatus> reply;
};
using VpnCommand = std::variant<ConnectCommand, DisconnectCommand, StatusCommand>;

using CommandChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, VpnCommand)>;

// The sending end of the command channel; the channel closes when the last one goes.
class CommandSender {
public:
    explicit CommandSender(std::shared_ptr<CommandChannel> channel)
        : channel_(std::move(channel)) {}
    CommandSender(const CommandSender&) = delete;
    CommandSender& operator=(const CommandSender&) = delete;
    ~CommandSender() { channel_->close(); }

    // Waits while the channel is full; false when the manager is gone.
    boost::asio::awaitable<bool> send(VpnCommand command);
    CommandChannel& channel() { return *channel_; }

private:
    std::shared_ptr<CommandChannel> channel_;
};

// The manager's status as the commands may read it without a round trip. While
// no command is on its way to the manager or being served, a status command
// would be answered with exactly this status, so the answer can be given at
// once; otherwise it has to queue behind the others.
class StatusBoard {
public:
    // The status when the manager is idle with nothing queued; nothing otherwise,
    // and nothing once the manager has ended.
    std::optional<VpnStatus> settled() const;
    void command_queued();
    void command_served();
    void set(VpnStatus status);
    void close();

private:
    mutable std::mutex mutex_;
    VpnStatus status_ = VpnStatus::Disconnected;
    std::size_t in_flight_ = 0;
    bool closed_ = false;
};

// The managed state "manager": what the commands need to reach the manager.
struct VpnManager {
    std::shared_ptr<CommandSender> tx;
    std::shared_ptr<CancelState> cancel;
    // Null for a manager that publishes no status: every status then queues.
    std::shared_ptr<StatusBoard> board = nullptr;
};

// What the manager task owns and nobody else touches.
struct VpnActor {
    std::weak_ptr<AppHandle> app;
    std::unique_ptr<RunningEngine> engine;
    std::shared_ptr<CommandChannel> rx;
    std::shared_ptr<CancelState> cancel;
    VpnStatus status = VpnStatus::Disconnected;
    VpnEnvironment environment;
    std::shared_ptr<StatusBoard> board = nullptr;
};

// Creates the channel and the cancel state and starts the manager task on the
// runtime, with the engine launcher and adapter probe it is given. Called once,
// by the setup step.
VpnManager start_vpn_manager(const std::shared_ptr<AppHandle>& app, VpnEnvironment environment);

// The task body: serves one command at a time until every sender is gone, then
// stops the engine it holds.
boost::asio::awaitable<void> run_vpn_actor(VpnActor actor);

// Stores the status and announces a change to all windows.
void set_status(VpnActor& actor, VpnStatus status);

// A resource file beside the program; Vpn "resource {} not found: {}" when the
// resolver gives no path.
Result<std::filesystem::path> resolve_resource(AppHandle& app, std::string_view relative);

// MIRVAK_SINGBOX_LOG trimmed and lower-cased when it names a level, else "debug".
std::string engine_log_level();

// True when a system adapter's name or friendly name contains the text (case-sensitive).
bool tun_adapter_present(std::string_view name);

}  // namespace mirvak::vpn
