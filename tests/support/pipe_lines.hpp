#pragma once
// Reads a child's output pipe in tests: line by line, or whole.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "platform/child_process.hpp"

namespace mirvak::testing {

class PipeLines {
public:
    explicit PipeLines(platform::PipeReader reader) : reader_(std::move(reader)) {}

    // The next line that begins with the prefix (lines before it are skipped), without
    // its line feed; nothing at end of input or when the time ran out.
    std::optional<std::string> next_starting_with(
        const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto line = next_line(deadline);
            if (!line || line->starts_with(prefix)) {
                return line;
            }
        }
    }

private:
    std::optional<std::string> next_line(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            if (!reading_.valid()) {
                reading_ = boost::asio::co_spawn(runtime::tasks(), read(), boost::asio::use_future);
            }
            if (reading_.wait_until(deadline) != std::future_status::ready) {
                return std::nullopt;
            }
            const std::string chunk = reading_.get();
            if (chunk.empty()) {
                return std::nullopt;
            }
            pending_ += chunk;
        }
    }

    boost::asio::awaitable<std::string> read() {
        char buffer[4096];
        auto n = co_await reader_.read_some(buffer);
        co_return n.ok() ? std::string(buffer, *n) : std::string();
    }

    platform::PipeReader reader_;
    std::string pending_;
    std::future<std::string> reading_;
};

// Everything the pipe gives until its end or its first failed read.
inline std::string read_to_end(platform::PipeReader& reader) {
    auto task = [&]() -> boost::asio::awaitable<std::string> {
        std::string text;
        char buffer[64];
        for (;;) {
            auto n = co_await reader.read_some(buffer);
            if (!n.ok() || *n == 0) {
                co_return text;
            }
            text.append(buffer, *n);
        }
    };
    return boost::asio::co_spawn(runtime::tasks(), task(), boost::asio::use_future).get();
}

}  // namespace mirvak::testing
