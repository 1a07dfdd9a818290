/*
 * Starts no real process: a launch takes the next scripted step, hands out an invented pid and
 * sets one shared adapter flag, which the probe then reports. Stopping a returned engine clears
 * that flag again, so launch, probe and stop tell one consistent story. A single mutex guards the
 * records and the flag, and the accessors return copies that a test can inspect while the manager
 * runs on other threads.
 */
#pragma once
// The VPN manager's engine launcher and adapter probe for tests without a device:
// each launch follows the next step of a script, and what the manager started,
// stopped and asked is recorded.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vpn/engine_launcher.hpp"

namespace mirvak::testing {

// Has to be owned by a shared_ptr before launch() is called, because a successful launch calls
// shared_from_this(), which throws std::bad_weak_ptr otherwise.
class FakeEngines final : public vpn::EngineLauncher,
                          public vpn::AdapterProbe,
                          public std::enable_shared_from_this<FakeEngines> {
public:
    using Clock = std::chrono::steady_clock;

    // What one launch does; launches past the script bring no adapter.
    struct Step {
        enum class Kind { AdapterUp, NoAdapter, LaunchFails } kind = Kind::NoAdapter;
        std::string error = {};  // the launch's error text when it fails
    };
    static Step up() { return {Step::Kind::AdapterUp}; }
    static Step no_adapter() { return {Step::Kind::NoAdapter}; }
    static Step fails(std::string error) { return {Step::Kind::LaunchFails, std::move(error)}; }

    explicit FakeEngines(std::vector<Step> script = {}) : script_(std::move(script)) {}

    // Called after a launch (with its pid) and after a stop; the manager waits meanwhile.
    std::function<void(std::uint32_t pid)> on_launch;
    std::function<void(std::uint32_t pid)> on_stop;

    // The coroutine body runs only once it is awaited, so nothing is recorded before that, and the
    // path and config text have to stay alive until then.
    boost::asio::awaitable<Result<std::unique_ptr<vpn::RunningEngine>>> launch(
        const std::filesystem::path& executable, std::string_view config) override {
        Step step;
        std::uint32_t pid = 0;
        {
            std::lock_guard lock(mutex_);
            executables_.push_back(executable);
            configs_.emplace_back(config);
            // Failed launches use up a step and count too: with the script {fails, up}, launches()
            // ends at 2 while launched() holds only 4100.
            const std::size_t index = launches_++;
            if (index < script_.size()) {
                step = script_[index];
            }
            if (step.kind == Step::Kind::LaunchFails) {
                // Leaves before a pid is given, so on_launch does not run, and the adapter flag
                // and launch time keep the values of the previous successful launch.
                co_return fail(AppError::vpn(step.error));
            }
            pid = next_pid_++;
            launched_.push_back(pid);
            launched_at_ = Clock::now();
            adapter_up_ = step.kind == Step::Kind::AdapterUp;
        }
        // Runs outside the lock, so the hook may call the accessors or present(); under the
        // non-recursive mutex that would deadlock.
        if (on_launch) {
            on_launch(pid);
        }
        co_return std::unique_ptr<vpn::RunningEngine>(
            std::make_unique<Engine>(shared_from_this(), pid));
    }

    // The name is recorded but does not affect the answer; a test checks it through probed().
    bool present(std::string_view name) override {
        std::lock_guard lock(mutex_);
        probed_.emplace_back(name);
        probed_after_.push_back(Clock::now() - launched_at_);
        return adapter_up_;
    }

    std::vector<std::uint32_t> launched() const {
        std::lock_guard lock(mutex_);
        return launched_;
    }
    std::vector<std::uint32_t> stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    std::size_t launches() const {
        std::lock_guard lock(mutex_);
        return launches_;
    }
    std::vector<std::filesystem::path> executables() const {
        std::lock_guard lock(mutex_);
        return executables_;
    }
    std::vector<std::string> configs() const {
        std::lock_guard lock(mutex_);
        return configs_;
    }
    // The names asked for, and how long after the latest launch each was asked.
    std::vector<std::string> probed() const {
        std::lock_guard lock(mutex_);
        return probed_;
    }
    std::vector<Clock::duration> probed_after() const {
        std::lock_guard lock(mutex_);
        return probed_after_;
    }

private:
    // Holds a share of its owner, so stop() can still write its record after the test has dropped
    // its own pointer.
    class Engine final : public vpn::RunningEngine {
    public:
        Engine(std::shared_ptr<FakeEngines> owner, std::uint32_t pid)
            : owner_(std::move(owner)), pid_(pid) {}
        std::uint32_t pid() const override { return pid_; }
        boost::asio::awaitable<void> stop() override {
            {
                std::lock_guard lock(owner_->mutex_);
                owner_->stopped_.push_back(pid_);
                // Only the newest engine takes the adapter down. If 4100 and then 4101 were
                // launched, a late stop of 4100 is recorded but leaves the adapter of 4101 up.
                if (!owner_->launched_.empty() && owner_->launched_.back() == pid_) {
                    owner_->adapter_up_ = false;
                }
            }
            if (owner_->on_stop) {
                owner_->on_stop(pid_);
            }
            co_return;
        }

    private:
        std::shared_ptr<FakeEngines> owner_;
        std::uint32_t pid_;
    };

    mutable std::mutex mutex_;
    std::vector<Step> script_;
    std::size_t launches_ = 0;
    std::uint32_t next_pid_ = 4100;
    std::vector<std::uint32_t> launched_;
    std::vector<std::uint32_t> stopped_;
    std::vector<std::filesystem::path> executables_;
    std::vector<std::string> configs_;
    std::vector<std::string> probed_;
    std::vector<Clock::duration> probed_after_;
    // Stays at the clock's epoch until a launch succeeds, so probed_after() values from earlier
    // probes are not meaningful delays.
    Clock::time_point launched_at_;
    bool adapter_up_ = false;
};

}  // namespace mirvak::testing
