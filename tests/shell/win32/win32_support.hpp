#pragma once
// Helpers of the Win32 back end's tests: a window host that records what the back
// end reports, and a message pump that runs until a condition holds.

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "shell/backend.hpp"

namespace mirvak::testing {

struct RecordingHost final : shell::WindowHost {
    std::vector<std::string> closes;
    std::vector<std::string> destroys;

    void page_message(const std::string&, shell::PostedMessage) override {}
    bool navigation_allowed(const std::string&, std::string_view) override { return true; }
    void new_window_requested(const std::string&, std::string_view) override {}
    void document_changed(const std::string&) override {}
    void close_requested(const std::string& label) override { closes.push_back(label); }
    void destroyed(const std::string& label) override { destroys.push_back(label); }
};

// Dispatches this thread's messages until `done` holds or the time is up; true when it held.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

inline void pump_for(std::chrono::milliseconds time) {
    pump_until([] { return false; }, time);
}

}  // namespace mirvak::testing
