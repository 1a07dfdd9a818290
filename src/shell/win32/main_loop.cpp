/*
 * Hands closures from other threads to the thread that owns a hidden message-only window. post()
 * appends to a locked queue and wakes the window only if the queue was empty; run_posted() then
 * takes the whole queue and runs it in order. run() puts its first turn in front and pumps
 * messages until quit() raises a flag. The mutex guards the queue alone, not the two flags.
 */
#include "shell/win32/main_loop.hpp"

#include <cstdio>
#include <iterator>

namespace mirvak::shell::win32 {

namespace {

constexpr UINT kRunPosted = WM_APP + 1;
constexpr wchar_t kClass[] = L"MirvakMainLoop";

}  // namespace

MainLoop& MainLoop::instance() {
    static MainLoop loop;
    return loop;
}

MainLoop::MainLoop() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &MainLoop::window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kClass;
    RegisterClassExW(&window_class);
    hwnd_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            window_class.hInstance, this);
    if (hwnd_ == nullptr) {
        std::fprintf(stderr, "main loop: cannot create its window (%lu)\n", GetLastError());
    }
}

LRESULT CALLBACK MainLoop::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // This arrives while CreateWindowExW still runs and stores the loop's pointer. It must go on
    // to DefWindowProcW, whose result lets the creation continue.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == kRunPosted) {
        if (auto* loop = reinterpret_cast<MainLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
            loop->run_posted();
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

void MainLoop::post(std::function<void()> fn) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        wake = queue_.empty();
        queue_.push_back(std::move(fn));
    }
    // One wake-up message per batch keeps the thread's message queue from
    // filling up when many replies arrive at once.
    if (wake) {
        PostMessageW(hwnd_, kRunPosted, 0, 0);
    }
}

void MainLoop::run_posted() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Taking the queue whole lets the functions run unlocked, so they may call post()
        // themselves; such work finds an empty queue and sends a new wake-up.
        batch.swap(queue_);
    }
    while (!batch.empty()) {
        auto fn = std::move(batch.front());
        batch.pop_front();
        fn();
        if (quit_asked_) {
            // Left for a later run of the loop, should there be one.
            std::lock_guard lock(mutex_);
            queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()),
                          std::make_move_iterator(batch.end()));
            return;
        }
    }
}

void MainLoop::run(std::function<void()> first_turn) {
    running_ = true;
    quit_asked_ = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_front(std::move(first_turn));
    }
    // Posted without testing for an empty queue: work left by an earlier quit has no wake-up
    // message pending.
    PostMessageW(hwnd_, kRunPosted, 0, 0);
    MSG message;
    while (!quit_asked_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    running_ = false;
}

void MainLoop::quit() {
    if (running_) {
        quit_asked_ = true;
        PostMessageW(hwnd_, WM_NULL, 0, 0);  // wakes GetMessage to see the flag
    }
}

}  // namespace mirvak::shell::win32
