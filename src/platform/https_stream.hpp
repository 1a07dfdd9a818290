#pragma once
// The half of the HTTPS client that both systems share: a request runs the
// system's blocking transfer on a thread of its own and hands the reply head
// and the body chunks to the awaiting coroutine through a channel of capacity
// one, so that a slow reader slows the transfer down instead of buffering the body.
// Each system defines make_transfer and the transfer's run().

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "platform/https_client.hpp"

namespace mirvak::platform::https {

struct Chunk {
    std::string bytes;
};
struct End {};
struct Failure {
    std::string text;
};
using Message = std::variant<HttpsHead, Chunk, End, Failure>;

class Stream {
public:
    explicit Stream(boost::asio::any_io_executor executor) : channel_(std::move(executor), 1) {}
    virtual ~Stream() = default;

    // Blocks the transfer thread until the reader took the message; false once
    // the reader is gone, and the transfer should stop.
    bool deliver(Message message);
    bool abandoned() const { return abandoned_.load(); }
    // The reader is gone: a deliver() waiting on the full channel returns false, and so
    // does every later one.
    void abandon();

    // The system's blocking transfer, on a thread of its own: delivers the
    // head, then chunks, then End or a Failure.
    virtual void run() = 0;

    HttpsRequest request;
    HttpsOptions options;

private:
    friend class StreamResponse;
    friend boost::asio::awaitable<Result<std::unique_ptr<HttpsResponse>, std::string>> start(
        std::shared_ptr<Stream>);
    using Channel =
        boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Message)>;
    Channel channel_;
    std::mutex abandon_mutex_;  // orders abandon() against the start of each send
    std::atomic<bool> abandoned_{false};
};

// The system's transfer for one request, not started yet.
std::shared_ptr<Stream> make_transfer(boost::asio::any_io_executor executor);

// Runs the stream's transfer on a thread of its own and resumes with the head
// or the failure's text.
boost::asio::awaitable<Result<std::unique_ptr<HttpsResponse>, std::string>> start(
    std::shared_ptr<Stream> stream);

}  // namespace mirvak::platform::https
