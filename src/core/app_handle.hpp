#pragma once
// What the native commands may ask of the running application. The shell
// implements it; tests use a recording double.

#include <any>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace mirvak {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends an event with a JSON payload to every window; callable from any thread.
    virtual Result<void, std::string> emit_all(std::string_view event,
                                               const nlohmann::json& payload) = 0;

    // Ends the process with the code after the shell's own clean-up.
    virtual void exit(int code) = 0;

    // Window requests, carried out in the given order on the window with the label
    // when it exists and on nothing when it does not; callable from any thread. A
    // request that fails is skipped. The shell implements these; doubles may record.
    enum class WindowRequest { Unminimize, Show, Focus, Enable, Disable };
    virtual void request_window(std::string_view label, std::vector<WindowRequest> requests) {
        (void)label;
        (void)requests;
    }

    // A native error message box with the title, the message and one OK button, owned
    // by no window and not waited for; `on_closed` runs on a thread of its own once the
    // box has closed, however it was closed.
    virtual void show_error_box(std::string title, std::string message,
                                std::function<void()> on_closed) {
        (void)title;
        (void)message;
        (void)on_closed;
    }

    // The path of a relative name under the application's resource folder (the
    // folder that holds the program's executable), or the resolver's error text.
    // Nothing checks that the file exists.
    virtual Result<std::filesystem::path, std::string> resolve_resource(
        std::string_view relative) = 0;

    // Managed state: values registered once under a key (the VPN manager as
    // "manager") and shared by every command.
    void manage(std::string key, std::any value) {
        std::lock_guard lock(state_mutex_);
        state_.emplace(std::move(key), std::move(value));
    }
    // The value under the key if it is there and of type T, else null.
    template <class T>
    T* state(std::string_view key) {
        std::lock_guard lock(state_mutex_);
        auto it = state_.find(key);
        return it == state_.end() ? nullptr : std::any_cast<T>(&it->second);
    }

private:
    std::mutex state_mutex_;
    std::map<std::string, std::any, std::less<>> state_;
};

}  // namespace mirvak
