#pragma once
// What the native commands may ask of the running application. The shell
// implements it; tests use a recording double.

#include <any>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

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
