#pragma once
// The VPN manager: one long-lived task that alone owns the engine and the
// connection status. Commands reach it through a bounded channel, each with a
// one-shot reply; the shared cancel state lets a disconnect cut a connect attempt
// short while the manager is busy with it. Every status change goes to all windows
// as the event "vpn://status".

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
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
#include <vector>

#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "core/result.hpp"
#include "vpn/connect_request.hpp"
#include "vpn/process.hpp"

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
inline constexpr std::chrono::nanoseconds kAttemptWait = std::chrono::milliseconds(1500);
inline constexpr std::size_t kCommandCapacity = 32;

using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Wakes every task waiting at that moment; a wake-up while nobody waits is not kept.
class Notify {
public:
    class Waiter;
    // Registers before the caller checks its condition, so that no wake-up between
    // the check and the wait is lost.
    std::shared_ptr<Waiter> subscribe(boost::asio::any_io_executor executor);
    void notify_waiters();

private:
    void unsubscribe(const Waiter* waiter);
    std::mutex mutex_;
    std::vector<Waiter*> waiters_;
};

class Notify::Waiter {
public:
    Waiter(Notify& owner, boost::asio::any_io_executor executor)
        : owner_(owner), woken_(std::move(executor), 1) {}
    ~Waiter() { owner_.unsubscribe(this); }
    boost::asio::awaitable<void> wait();

private:
    friend class Notify;
    Notify& owner_;
    Signal woken_;
};

struct CancelState {
    Notify notify;
    std::atomic<bool> cancelled{false};

    // Raises the flag first, then wakes the waiters.
    void raise() {
        cancelled.store(true);
        notify.notify_waiters();
    }
};

enum class WaitEnd { TimedOut, Cancelled };

// Waits the duration or until the flag is raised, whichever comes first.
boost::asio::awaitable<WaitEnd> cancellable_wait(CancelState& cancel,
                                                 std::chrono::nanoseconds duration);

// The sending half of a one-shot reply. Dropping it without a value tells the
// receiver that no reply will come.
template <class T>
class ReplySender {
public:
    using Channel =
        boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;
    ReplySender() = default;
    explicit ReplySender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept {
        if (this != &other) {
            drop();
            channel_ = std::move(other.channel_);
        }
        return *this;
    }
    ~ReplySender() { drop(); }

    // Never fails: a reply nobody waits for is dropped.
    void send(T value) {
        if (channel_) {
            channel_->try_send(boost::system::error_code{}, std::move(value));
            channel_.reset();
        }
    }

private:
    void drop() {
        if (channel_) {
            channel_->close();
            channel_.reset();
        }
    }
    std::shared_ptr<Channel> channel_;
};

template <class T>
class ReplyReceiver {
public:
    using Channel = typename ReplySender<T>::Channel;
    explicit ReplyReceiver(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    // The value, or nothing when the sender was dropped without one.
    boost::asio::awaitable<std::optional<T>> receive();

private:
    std::shared_ptr<Channel> channel_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply(boost::asio::any_io_executor executor) {
    auto channel = std::make_shared<typename ReplySender<T>::Channel>(std::move(executor), 1);
    return {ReplySender<T>(channel), ReplyReceiver<T>(channel)};
}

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

// The managed state "manager": what the commands need to reach the manager.
struct VpnManager {
    std::shared_ptr<CommandSender> tx;
    std::shared_ptr<CancelState> cancel;
};

// What the manager task owns and nobody else touches.
struct VpnActor {
    std::weak_ptr<AppHandle> app;
    std::optional<EngineProcess> engine;
    std::shared_ptr<CommandChannel> rx;
    std::shared_ptr<CancelState> cancel;
    VpnStatus status = VpnStatus::Disconnected;
};

// Creates the channel and the cancel state and starts the manager task on the
// runtime. Called once, by the setup step.
VpnManager start_vpn_manager(const std::shared_ptr<AppHandle>& app);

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

// True when an adapter's name or friendly name contains the text (case-sensitive).
bool tun_adapter_present(std::string_view name);

}  // namespace mirvak::vpn
