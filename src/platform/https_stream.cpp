/*
 * Carries one HTTPS reply from a blocking transfer thread to the coroutine that awaits it. send()
 * fills in a transfer and start() runs it on a detached thread, then waits for the first message,
 * which has to be the reply head or a failure. The head is wrapped in a response whose
 * next_chunk() takes the later messages from the same channel. Destroying that response abandons
 * the stream, so the thread's deliver() returns false. Thread and response share ownership of the
 * stream, so it outlives whichever of them ends first.
 */
#include "platform/https_stream.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <charconv>
#include <future>
#include <thread>

#include "core/ascii.hpp"

namespace mirvak::platform {

namespace asio = boost::asio;

std::optional<std::string> HttpsHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (ascii_iequal(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> HttpsHead::content_length() const {
    const auto text = header("content-length");
    if (!text || text->empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // Parsing stops at the first character that is no digit, so "12a" is caught by the end check,
    // and a number too large for 64 bits by the error code. Both count as no declared length.
    if (ec != std::errc() || end != text->data() + text->size()) {
        return std::nullopt;
    }
    return value;
}

asio::awaitable<Result<std::string, std::string>> HttpsResponse::read_all(std::size_t max_bytes) {
    std::string body;
    for (;;) {
        auto chunk = co_await next_chunk();
        if (!chunk) {
            co_return fail(std::move(chunk).error());
        }
        if (!chunk->has_value()) {
            co_return body;
        }
        // The body never exceeds max_bytes, so the subtraction cannot wrap, whereas adding the
        // sizes could with the default limit. With a limit of 10 and 8 bytes held, a chunk of 2
        // fits and one of 3 fails.
        if ((*chunk)->size() > max_bytes - body.size()) {
            co_return fail(fmt::format("the reply is larger than {} bytes", max_bytes));
        }
        body += **chunk;
    }
}

namespace https {

bool Stream::deliver(Message message) {
    std::future<void> taken;
    {
        std::lock_guard lock(abandon_mutex_);
        // Checked under the lock that abandon() takes: a send either starts before the cancel,
        // which ends it, or sees the flag and never starts.
        if (abandoned_.load()) {
            return false;
        }
        taken =
            channel_.async_send(boost::system::error_code{}, std::move(message), asio::use_future);
    }
    try {
        // Waits outside the lock, since abandon() needs it to cancel this very send. A cancelled
        // or closed channel makes get() throw, which becomes false.
        taken.get();
        return true;
    } catch (...) {
        return false;
    }
}

void Stream::abandon() {
    std::lock_guard lock(abandon_mutex_);
    abandoned_ = true;
    // Closing wakes waiting readers only: a send waiting for room would wait for
    // ever, and its thread with it. Cancelling first ends it.
    channel_.cancel();
    channel_.close();
}

class StreamResponse final : public HttpsResponse {
public:
    StreamResponse(std::shared_ptr<Stream> stream, HttpsHead head)
        : stream_(std::move(stream)), head_(std::move(head)) {}
    ~StreamResponse() override { stream_->abandon(); }

    const HttpsHead& head() const override { return head_; }

    asio::awaitable<Result<std::optional<std::string>, std::string>> next_chunk() override {
        // Nothing more is sent after the last message, so receiving again could wait for ever. A
        // failure is therefore reported once, and later calls return the empty value.
        if (finished_) {
            co_return std::optional<std::string>();
        }
        auto [ec, message] =
            co_await stream_->channel_.async_receive(asio::as_tuple(asio::use_awaitable));
        // The channel itself failed before an End or Failure arrived, so the body must not pass
        // for complete.
        if (ec) {
            finished_ = true;
            co_return fail(std::string("the connection ended unexpectedly"));
        }
        if (auto* chunk = std::get_if<Chunk>(&message)) {
            co_return std::optional<std::string>(std::move(chunk->bytes));
        }
        finished_ = true;
        if (auto* failure = std::get_if<Failure>(&message)) {
            co_return fail(std::move(failure->text));
        }
        co_return std::optional<std::string>();
    }

private:
    std::shared_ptr<Stream> stream_;
    HttpsHead head_;
    bool finished_ = false;
};

asio::awaitable<Result<std::unique_ptr<HttpsResponse>, std::string>> start(
    std::shared_ptr<Stream> stream) {
    try {
        // The thread's copy of the pointer keeps the stream alive until run() returns, even if the
        // reader is long gone.
        std::thread([stream] { stream->run(); }).detach();
    } catch (const std::system_error& e) {
        co_return fail(std::string("the HTTPS client could not start a request: ") + e.what());
    }
    auto [ec, message] =
        co_await stream->channel_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) {
        co_return fail(std::string("the request ended unexpectedly"));
    }
    if (auto* failure = std::get_if<Failure>(&message)) {
        co_return fail(std::move(failure->text));
    }
    if (auto* head = std::get_if<HttpsHead>(&message)) {
        co_return std::unique_ptr<HttpsResponse>(
            std::make_unique<StreamResponse>(std::move(stream), std::move(*head)));
    }
    // Reached when the first message is an End or a Chunk, with no head before it.
    co_return fail(std::string("the request ended without a reply"));
}

}  // namespace https

asio::awaitable<Result<std::unique_ptr<HttpsResponse>, std::string>> HttpsClient::send(
    const HttpsRequest& request) {
    auto transfer = https::make_transfer(co_await asio::this_coro::executor);
    // Both fields must be set before start(), because the transfer thread may read them as soon as
    // it runs. The request is copied, so the thread does not depend on the caller's object.
    transfer->request = request;
    transfer->options = options_;
    co_return co_await https::start(std::move(transfer));
}

}  // namespace mirvak::platform
