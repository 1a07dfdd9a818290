// The guard on Windows: a named mutex says whether an instance runs (Wine ignores
// FILE_FLAG_FIRST_PIPE_INSTANCE, so a pipe cannot be the guard), and a named pipe
// carries a later start's hand-over to it. The first pipe instance is made with the
// mutex, so a start that comes before listen() waits in the pipe instead of failing.

#include "shell/single_instance.hpp"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/crypto.hpp"
#include "platform/path_text.hpp"
#include "platform/windows/wide.hpp"
#include "shell/win32/main_loop.hpp"

namespace mirvak::shell {

namespace {

using platform::windows::to_wide;

// A hand-over is a small JSON document; anything larger is not one of ours.
constexpr DWORD kMaxMessage = 1 << 20;
constexpr DWORD kReplyWaitMs = 5000;
constexpr int kAttempts = 40;

// Names of the user's session: "Local\" objects and the pipe named after the data folder.
std::wstring base_name(std::string_view identifier, const std::filesystem::path& data_dir) {
    const std::string folder = platform::path_text_lossy(data_dir);
    return to_wide(std::string(identifier) + ".instance." +
                   platform::sha256_hex(folder).substr(0, 16));
}

HANDLE new_pipe(const std::wstring& pipe_name) {
    return CreateNamedPipeW(
        pipe_name.c_str(), PIPE_ACCESS_DUPLEX,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 1, kMaxMessage, 0, nullptr);
}

enum class HandOver { Delivered, NoListener, Failed };

// Sends the hand-over as one message and waits for the one-byte receipt.
HandOver hand_over(const std::wstring& pipe_name, const std::vector<std::string>& args,
                   const std::string& cwd) {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        pipe = CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            break;
        }
        if (GetLastError() != ERROR_PIPE_BUSY) {
            return HandOver::NoListener;
        }
        if (!WaitNamedPipeW(pipe_name.c_str(), kReplyWaitMs)) {
            return HandOver::Failed;
        }
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
    // The running instance answers by bringing its window to the front, which the
    // system allows only to the process the user just started, or to one it names.
    ULONG holder = 0;
    if (GetNamedPipeServerProcessId(pipe, &holder)) {
        AllowSetForegroundWindow(holder);
    }

    const std::string message = hand_over_message(args, cwd);

    OVERLAPPED io{};
    io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto finish = [&](BOOL started, DWORD& done) {
        if (!started && GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        if (WaitForSingleObject(io.hEvent, kReplyWaitMs) != WAIT_OBJECT_0) {
            CancelIo(pipe);
            GetOverlappedResult(pipe, &io, &done, TRUE);
            return false;
        }
        return GetOverlappedResult(pipe, &io, &done, FALSE) != FALSE;
    };
    DWORD written = 0;
    bool delivered =
        finish(WriteFile(pipe, message.data(), DWORD(message.size()), nullptr, &io), written) &&
        written == message.size();
    if (delivered) {
        ResetEvent(io.hEvent);
        char receipt = 0;
        DWORD read = 0;
        delivered = finish(ReadFile(pipe, &receipt, 1, nullptr, &io), read) && read == 1;
    }
    CloseHandle(io.hEvent);
    CloseHandle(pipe);
    return delivered ? HandOver::Delivered : HandOver::Failed;
}

class PipeGuard final : public SingleInstance {
public:
    PipeGuard(HANDLE mutex, std::wstring pipe_name, HANDLE first_pipe)
        : mutex_(mutex), pipe_name_(std::move(pipe_name)), first_pipe_(first_pipe) {}

    // The process ends without running this: the system closes the handles. Tests
    // that drop a guard before the listener has ended leave the thread running.
    ~PipeGuard() override {
        CloseHandle(mutex_);
        if (!listening_ && first_pipe_ != INVALID_HANDLE_VALUE) {
            CloseHandle(first_pipe_);
        }
    }

    void listen(OnSecondStart on_second_start) override {
        if (listening_) {
            return;
        }
        listening_ = true;
        std::thread([pipe_name = pipe_name_, pipe = first_pipe_,
                     callback = std::move(on_second_start)]() mutable {
            serve(pipe_name, pipe, std::move(callback));
        }).detach();
    }

private:
    static void serve(const std::wstring& pipe_name, HANDLE pipe, OnSecondStart callback) {
        std::string buffer(kMaxMessage, '\0');
        for (;;) {
            if (pipe == INVALID_HANDLE_VALUE) {
                pipe = new_pipe(pipe_name);
                if (pipe == INVALID_HANDLE_VALUE) {
                    std::fprintf(stderr, "single instance: cannot make the pipe (%lu)\n",
                                 GetLastError());
                    return;
                }
            }
            if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
                DWORD read = 0;
                if (ReadFile(pipe, buffer.data(), kMaxMessage, &read, nullptr)) {
                    deliver(std::string_view(buffer.data(), read), callback);
                    const char receipt = 1;
                    DWORD written = 0;
                    WriteFile(pipe, &receipt, 1, &written, nullptr);
                    FlushFileBuffers(pipe);
                }
                DisconnectNamedPipe(pipe);
            }
            // One instance at a time: hand-overs are rare and each is quick.
            CloseHandle(pipe);
            pipe = INVALID_HANDLE_VALUE;
        }
    }

    static void deliver(std::string_view text, const OnSecondStart& callback) {
        auto start = read_hand_over(text);
        if (!start || !callback) {
            return;
        }
        win32::MainLoop::instance().post([callback, start = std::move(*start)]() mutable {
            callback(std::move(start.args), std::move(start.cwd));
        });
    }

    HANDLE mutex_;
    const std::wstring pipe_name_;
    HANDLE first_pipe_;
    bool listening_ = false;
};

}  // namespace

SingleInstance::Outcome SingleInstance::acquire(std::string_view identifier,
                                                const std::filesystem::path& data_dir,
                                                const std::vector<std::string>& args,
                                                const std::string& cwd,
                                                std::unique_ptr<SingleInstance>& guard) {
    const std::wstring name = base_name(identifier, data_dir);
    const std::wstring mutex_name = L"Local\\" + name;
    const std::wstring pipe_name = L"\\\\.\\pipe\\" + name;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
        if (mutex == nullptr) {
            break;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            // Hand-overs are delivered through the loop, whose window must belong
            // to this, the main, thread rather than to the pipe's.
            win32::MainLoop::instance();
            HANDLE pipe = new_pipe(pipe_name);
            guard.reset(new PipeGuard(mutex, pipe_name, pipe));
            return Outcome::First;
        }
        CloseHandle(mutex);
        switch (hand_over(pipe_name, args, cwd)) {
            case HandOver::Delivered:
                return Outcome::HandedOver;
            case HandOver::Failed:
                attempt = kAttempts;
                break;
            case HandOver::NoListener:
                // The holder is just starting or ending: its pipe or its mutex comes in a moment.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                break;
        }
    }
    std::fprintf(stderr, "single instance: the running instance cannot be reached\n");
    return Outcome::First;
}

}  // namespace mirvak::shell
