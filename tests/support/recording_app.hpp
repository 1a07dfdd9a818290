/*
 * Stands in for the application: calls that would reach windows or end the process are only
 * stored, under one mutex, and read back as copies. Tests can make emits or resource lookups fail,
 * or redirect resources to paths of their own. Emits and exits signal a condition variable, on
 * which wait_for_events() sleeps until enough events are stored.
 */
#pragma once
// An AppHandle for tests: records emitted events, exit requests, window requests
// and error boxes.

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "platform/known_folders.hpp"

namespace mirvak::testing {

class RecordingApp final : public AppHandle {
public:
    struct Event {
        std::string name;
        nlohmann::json payload;
    };

    Result<void, std::string> emit_all(std::string_view event,
                                       const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        // A failing emit is not stored and wakes nobody, so events() and wait_for_events() see
        // successful emits only.
        if (emit_error_) {
            return fail(*emit_error_);
        }
        events_.push_back({std::string(event), payload});
        changed_.notify_all();
        return {};
    }

    // Returns to the caller, unlike a real exit, so code after the call keeps running and several
    // codes can pile up.
    void exit(int code) override {
        std::lock_guard lock(mutex_);
        exit_codes_.push_back(code);
        changed_.notify_all();
    }

    struct WindowRequests {
        std::string label;
        std::vector<WindowRequest> requests;
        friend bool operator==(const WindowRequests&, const WindowRequests&) = default;
    };
    struct ErrorBox {
        std::string title;
        std::string message;
        // Not called here: a test closes the box by calling it on the copy from error_boxes(),
        // where the mutex is no longer held.
        std::function<void()> on_closed;
    };

    void request_window(std::string_view label, std::vector<WindowRequest> requests) override {
        std::lock_guard lock(mutex_);
        window_requests_.push_back({std::string(label), std::move(requests)});
    }

    void show_error_box(std::string title, std::string message,
                        std::function<void()> on_closed) override {
        std::lock_guard lock(mutex_);
        error_boxes_.push_back({std::move(title), std::move(message), std::move(on_closed)});
    }

    std::vector<WindowRequests> window_requests() const {
        std::lock_guard lock(mutex_);
        return window_requests_;
    }

    std::vector<ErrorBox> error_boxes() const {
        std::lock_guard lock(mutex_);
        return error_boxes_;
    }

    // Resources come from this folder, or fail with this text; by default from the
    // folder of the running executable.
    void set_resource_dir(std::filesystem::path dir) {
        std::lock_guard lock(mutex_);
        resource_dir_ = std::move(dir);
        // Choosing a folder ends an earlier fail_resources(); map_resource() does not, so a mapped
        // path stays hidden while the error is set.
        resource_error_.reset();
    }
    // This one resource comes from the given path.
    void map_resource(std::string relative, std::filesystem::path path) {
        std::lock_guard lock(mutex_);
        resource_map_[std::move(relative)] = std::move(path);
    }
    // Every emit fails with this text from now on.
    void fail_emits(std::string text) {
        std::lock_guard lock(mutex_);
        emit_error_ = std::move(text);
    }
    void fail_resources(std::string text) {
        std::lock_guard lock(mutex_);
        resource_error_ = std::move(text);
    }
    // The first match wins: the forced error, then the path mapped for exactly this name, then the
    // resource folder, then the executable's folder. Whether the resulting path exists is not
    // checked.
    Result<std::filesystem::path, std::string> resolve_resource(
        std::string_view relative) override {
        std::unique_lock lock(mutex_);
        if (resource_error_) {
            return fail(*resource_error_);
        }
        if (auto it = resource_map_.find(std::string(relative)); it != resource_map_.end()) {
            return it->second;
        }
        if (resource_dir_) {
            return *resource_dir_ / std::filesystem::path(relative);
        }
        // The fallback uses no member, so the lock is dropped before asking the platform.
        lock.unlock();
        // As the program does: beside the executable.
        auto exe = platform::current_exe();
        if (!exe) {
            return fail(exe.error().display());
        }
        return exe->parent_path() / std::filesystem::path(relative);
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    std::vector<int> exit_codes() const {
        std::lock_guard lock(mutex_);
        return exit_codes_;
    }

    // Waits until at least `count` events arrived or the time passed.
    template <class Duration>
    bool wait_for_events(std::size_t count, Duration timeout) const {
        std::unique_lock lock(mutex_);
        // Counts everything since construction, as events are never cleared: after two events,
        // waiting for one more means passing 3. An exit also wakes this wait, but the predicate
        // sends it back to sleep.
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    // Mutable, like the mutex, so that the const wait and read methods can use them.
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<int> exit_codes_;
    std::vector<WindowRequests> window_requests_;
    std::vector<ErrorBox> error_boxes_;
    std::optional<std::filesystem::path> resource_dir_;
    std::optional<std::string> resource_error_;
    // Once set it is never reset, so a test that needs working emits again needs a new object.
    std::optional<std::string> emit_error_;
    std::map<std::string, std::filesystem::path> resource_map_;
};

}  // namespace mirvak::testing
