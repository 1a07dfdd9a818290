#pragma once
// What the VPN manager needs from outside itself, as interfaces: starting the
// engine, and seeing whether the engine's adapter is up. The program passes the
// real ones (an engine process, the system's adapter list); tests pass their own,
// so that the manager's states, attempts and cancellation run without a device.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "core/result.hpp"

namespace mirvak::vpn {

// One started engine, held by the manager until it stops it.
class RunningEngine {
public:
    virtual ~RunningEngine() = default;
    virtual std::uint32_t pid() const = 0;
    // Ends the engine and waits until it and everything reading its output have
    // ended. Never fails.
    virtual boost::asio::awaitable<void> stop() = 0;
};

class EngineLauncher {
public:
    virtual ~EngineLauncher() = default;
    // Starts the engine with its configuration; a Vpn error when it cannot.
    virtual boost::asio::awaitable<Result<std::unique_ptr<RunningEngine>>> launch(
        const std::filesystem::path& executable, std::string_view config) = 0;
};

class AdapterProbe {
public:
    virtual ~AdapterProbe() = default;
    // True when an adapter's name or friendly name contains the text.
    virtual bool present(std::string_view name) = 0;
};

// How long one attempt gives the adapter to appear.
inline constexpr std::chrono::nanoseconds kAttemptWait = std::chrono::milliseconds(1500);

// Everything the manager reaches outside the program's own state.
struct VpnEnvironment {
    std::shared_ptr<EngineLauncher> launcher;
    std::shared_ptr<AdapterProbe> adapters;
    std::chrono::nanoseconds attempt_wait = kAttemptWait;
};

// The engine as a child process of this program (vpn/process).
std::shared_ptr<EngineLauncher> process_engine_launcher();
// The system's list of network adapters.
std::shared_ptr<AdapterProbe> system_adapter_probe();
// Both of the above, with the attempt wait the program uses.
VpnEnvironment system_vpn_environment();

}  // namespace mirvak::vpn
