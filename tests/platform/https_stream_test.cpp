#include "platform/https_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "support/tasks.hpp"

namespace mirvak::platform::https {
namespace {

using namespace std::chrono_literals;

// A transfer that sends its head and then chunks for as long as they are taken.
class EndlessTransfer final : public Stream {
public:
    using Stream::Stream;

    void run() override {
        int delivered = 0;
        ++sends;
        if (deliver(HttpsHead{200, {}})) {
            for (;;) {
                ++sends;
                if (!deliver(Chunk{std::string(16 * 1024, 'x')})) {
                    break;
                }
                ++delivered;
            }
        }
        ended.set_value(delivered);
    }

    std::atomic<int> sends{0};
    std::promise<int> ended;
};

// A reader that stops early (a reply over its bound) while the transfer waits for
// room in the channel: the transfer must learn it and end. Its thread, its
// connection and its buffers once stayed for good, one set per such reply.
TEST(HttpsStream, ATransferWaitingForRoomEndsWhenTheReaderGoes) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto transfer = std::make_shared<EndlessTransfer>(runtime::tasks().get_executor());
        std::future<int> ended = transfer->ended.get_future();
        testing::run_task([](std::shared_ptr<EndlessTransfer> t) -> boost::asio::awaitable<void> {
            auto response = co_await start(t);
            if (!response.ok()) {
                ADD_FAILURE() << response.error();
                co_return;
            }
            auto chunk = co_await (*response)->next_chunk();
            EXPECT_TRUE(chunk.ok() && chunk->has_value());
            // One chunk waits in the channel and the next send waits for room.
            EXPECT_TRUE(testing::wait_until([&] { return t->sends.load() >= 4; }));
            std::this_thread::sleep_for(10ms);
        }(transfer));
        ASSERT_EQ(ended.wait_for(20s), std::future_status::ready) << "the transfer still waits";
        EXPECT_GE(ended.get(), 2);
    }
}

}  // namespace
}  // namespace mirvak::platform::https
