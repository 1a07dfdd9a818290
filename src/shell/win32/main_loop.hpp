#pragma once
// The main thread's message loop: GetMessage and DispatchMessage, with a
// message-only window that runs the work other threads hand to the main thread.
// Modal loops of the system (menus, moving a window) dispatch that work too.

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace mirvak::shell::win32 {

class MainLoop {
public:
    // The loop of the main thread; the first call must come from that thread.
    static MainLoop& instance();

    // Queues `fn`; any thread; never runs it before returning. Work posted after
    // the loop ended may never run.
    void post(std::function<void()> fn);
    // Runs `first_turn`, then everything posted and every window's messages, until quit().
    void run(std::function<void()> first_turn);
    // Main thread; nothing when the loop does not run.
    void quit();
    bool running() const { return running_; }

private:
    MainLoop();
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void run_posted();

    HWND hwnd_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    bool quit_asked_ = false;
};

}  // namespace mirvak::shell::win32
