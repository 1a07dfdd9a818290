#pragma once
// A back end without a windowing system, for the shell core's tests: windows
// are records, the main loop is a queue the test pumps (or runs), pages post
// messages through the test, and dialogs wait until the test closes them.
// Its replies keep the real contract: delivered on the main loop, once.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/backend.hpp"

namespace mirvak::shell::testing {

class FakeBackend;

// What pages got back, by message number; filled on the main loop.
struct Answers {
    std::mutex mutex;
    std::map<int, std::vector<std::string>> texts;
    int channels = 0;          // made
    int channels_dropped = 0;  // destroyed
    std::vector<std::thread::id> delivered_on;
};

class FakeWindow final : public NativeWindow {
public:
    FakeWindow(FakeBackend& backend, WindowSpec spec);
    ~FakeWindow() override;

    void show() override { visible = true; }
    void hide() override { visible = false; }
    void focus() override {
        visible = true;
        ++focused;
    }
    void minimize() override { minimized = true; }
    void unminimize() override { minimized = false; }
    void set_enabled(bool value) override { enabled = value; }
    bool is_enabled() const override { return enabled; }
    bool is_visible() const override { return visible; }
    std::string title() const override { return spec.config.title; }
    double scale_factor() const override { return scale; }
    PixelPoint inner_position() const override { return inner_at; }
    PixelSize inner_size() const override { return inner; }
    PixelPoint outer_position() const override { return outer_at; }
    PixelSize outer_size() const override { return outer; }
    void start_dragging() override { ++drags; }
    void destroy() override;
    void fire(std::uint64_t handler, const std::string& message) override {
        fired.push_back({handler, nlohmann::json::parse(message)});
    }

    struct Fired {
        std::uint64_t handler;
        nlohmann::json message;
    };

    const WindowSpec spec;
    bool visible;
    bool enabled = true;
    bool minimized = false;
    int focused = 0;
    int drags = 0;
    double scale = 1.5;
    PixelPoint inner_at{30, 45};
    PixelSize inner{690, 840};
    PixelPoint outer_at{24, 15};
    PixelSize outer{702, 876};
    std::vector<Fired> fired;
    // The order of window operations the requests caused, as their names.
    std::vector<std::string> log;

private:
    FakeBackend& backend_;
    bool gone_ = false;
};

class FakeBackend final : public Backend {
public:
    static constexpr std::string_view kTransport =
        "function post(message) { return window.fakeChannel(message); }\n";

    // Dialogs still open hold replies that answer through the queue as they go.
    ~FakeBackend() override {
        file_dialogs.clear();
        message_dialogs.clear();
        error_boxes.clear();
    }

    // --- Backend ---

    Result<void, std::string> start(const WebProfile& profile_in, WindowHost& host_in) override {
        profile = profile_in;
        host_ = &host_in;
        return {};
    }
    std::string bridge_transport() const override { return std::string(kTransport); }

    void run(std::function<void()> first_turn) override {
        main_thread_ = std::this_thread::get_id();
        running_ = true;
        first_turn();
        while (running_) {
            std::function<void()> next;
            {
                std::unique_lock lock(mutex_);
                queued_.wait(lock, [&] { return !queue_.empty(); });
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            next();
        }
    }
    void quit() override { running_ = false; }
    void on_main_thread(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
        queued_.notify_all();
    }

    Result<std::unique_ptr<NativeWindow>, std::string> create_window(
        const WindowSpec& spec) override {
        if (refuse_windows) {
            return fail(std::string("no windows here"));
        }
        return std::unique_ptr<NativeWindow>(std::make_unique<FakeWindow>(*this, spec));
    }

    Result<void, std::string> create_tray(app::TraySpec spec,
                                          const TrayIdentity& identity) override {
        trays.push_back({std::move(spec), identity});
        return {};
    }

    void open_file_dialog(
        NativeWindow* owner, FileDialogSpec spec,
        std::function<void(std::optional<std::vector<std::string>>)> done) override {
        file_dialogs.push_back({owner, std::move(spec), std::move(done)});
    }
    void message_dialog(NativeWindow* owner, MessageKind kind, std::optional<std::string> title,
                        std::string message, std::function<void()> done) override {
        message_dialogs.push_back(
            {owner, kind, std::move(title), std::move(message), std::move(done)});
    }
    void error_box(std::string title, std::string message, std::function<void()> closed) override {
        error_boxes.push_back({std::move(title), std::move(message), std::move(closed)});
    }
    void failure_box(std::string_view title, std::string_view message) override {
        failure_boxes.push_back({std::string(title), std::string(message), nullptr});
    }
    Result<void, std::string> open_link(std::string_view address) override {
        opened.emplace_back(address);
        return {};
    }

    // --- the test's side ---

    WindowHost& host() { return *host_; }

    // The open window with the label, or null.
    FakeWindow* window(const std::string& label) {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }

    // Runs everything queued on the main loop, and what that queues, from
    // this thread (the test's main thread); returns how many ran.
    int pump() {
        main_thread_ = std::this_thread::get_id();
        int ran = 0;
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    return ran;
                }
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            next();
            ++ran;
        }
    }

    // The page of the window posts a message; returns its number in answers.
    int post(const std::string& label, const std::string& text, std::string source = "");

    // Posts {cmd, args} from the window's page on the program's origin and
    // pumps the loop until the answer comes; returns the parsed answer.
    nlohmann::json invoke(const std::string& label, const std::string& cmd,
                          nlohmann::json args = nlohmann::json::object());

    // The answers the message got so far.
    std::vector<std::string> answers_of(int message) {
        std::lock_guard lock(answers->mutex);
        return answers->texts[message];
    }

    std::thread::id main_thread() const { return main_thread_; }

    std::string origin;  // the program's origin, for messages posted from it
    bool refuse_windows = false;
    WebProfile profile;
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();

    struct Tray {
        app::TraySpec spec;
        TrayIdentity identity;
    };
    struct FileDialog {
        NativeWindow* owner;
        FileDialogSpec spec;
        std::function<void(std::optional<std::vector<std::string>>)> done;
    };
    struct MessageDialog {
        NativeWindow* owner;
        MessageKind kind;
        std::optional<std::string> title;
        std::string message;
        std::function<void()> done;
    };
    struct ErrorBox {
        std::string title;
        std::string message;
        std::function<void()> closed;
    };
    std::vector<Tray> trays;
    std::vector<FileDialog> file_dialogs;
    std::vector<MessageDialog> message_dialogs;
    std::vector<ErrorBox> error_boxes;
    // Shown and closed at once; `closed` stays empty.
    std::vector<ErrorBox> failure_boxes;
    std::vector<std::string> opened;

private:
    friend class FakeWindow;

    WindowHost* host_ = nullptr;
    std::map<std::string, FakeWindow*> windows_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    std::thread::id main_thread_ = std::this_thread::get_id();
    int next_message_ = 1;
};

// A reply handle as a web view would hold it: answered on the main loop.
class FakeReply final : public ReplyChannel {
public:
    FakeReply(FakeBackend& backend, int message) : backend_(backend), message_(message) {
        std::lock_guard lock(backend_.answers->mutex);
        ++backend_.answers->channels;
    }
    ~FakeReply() override {
        std::lock_guard lock(backend_.answers->mutex);
        ++backend_.answers->channels_dropped;
    }
    void send(std::string text) override {
        backend_.on_main_thread(
            [answers = backend_.answers, message = message_, text = std::move(text)] {
                std::lock_guard lock(answers->mutex);
                answers->texts[message].push_back(text);
                answers->delivered_on.push_back(std::this_thread::get_id());
            });
    }

private:
    FakeBackend& backend_;
    const int message_;
};

inline FakeWindow::FakeWindow(FakeBackend& backend, WindowSpec spec_in)
    : spec(std::move(spec_in)), visible(spec.config.visible), backend_(backend) {
    backend_.windows_[spec.config.label] = this;
}

inline FakeWindow::~FakeWindow() {
    auto it = backend_.windows_.find(spec.config.label);
    if (it != backend_.windows_.end() && it->second == this) {
        backend_.windows_.erase(it);
    }
}

inline void FakeWindow::destroy() {
    if (std::exchange(gone_, true)) {
        return;
    }
    backend_.windows_.erase(spec.config.label);
    backend_.host().destroyed(spec.config.label);
}

inline int FakeBackend::post(const std::string& label, const std::string& text,
                             std::string source) {
    const int message = next_message_++;
    PostedMessage posted;
    posted.text = text;
    posted.source = std::move(source);
    posted.reply = std::make_unique<FakeReply>(*this, message);
    host().page_message(label, std::move(posted));
    return message;
}

inline nlohmann::json FakeBackend::invoke(const std::string& label, const std::string& cmd,
                                          nlohmann::json args) {
    const int message = post(label, nlohmann::json{{"cmd", cmd}, {"args", std::move(args)}}.dump(),
                             origin + "/loader");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pump();
        auto got = answers_of(message);
        if (!got.empty()) {
            return nlohmann::json::parse(got.front());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    throw std::runtime_error("no answer to " + cmd);
}

}  // namespace mirvak::shell::testing
