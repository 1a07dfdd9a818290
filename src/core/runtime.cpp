#include "core/runtime.hpp"

#include <algorithm>
#include <thread>

#include "core/log.hpp"

namespace mirvak::runtime {

namespace {
constexpr std::string_view kTarget = "mirvak_vpn_lib::runtime";

std::size_t worker_count() {
    return std::max(2u, std::thread::hardware_concurrency());
}
}  // namespace

// The pools are never destroyed: tasks may run until the process ends, and joining
// worker threads from static destructors deadlocks at exit on Windows.
asio::thread_pool& tasks() {
    static auto* pool = new asio::thread_pool(worker_count());
    return *pool;
}

asio::thread_pool& blocking() {
    // Blocking jobs (pings, hashing, icon reading) may wait long; give them room.
    static auto* pool = new asio::thread_pool(std::max<std::size_t>(8, worker_count() * 2));
    return *pool;
}

asio::thread_pool& outside_reads() {
    // Few threads: a read that hangs keeps its thread, and later reads wait
    // their turn (and time out) rather than the pool growing.
    static auto* pool = new asio::thread_pool(4);
    return *pool;
}

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void spawn(asio::awaitable<void> task) {
    asio::co_spawn(tasks(), std::move(task), [](std::exception_ptr error) {
        if (error) {
            log::error(kTarget, "task failed: {}", describe(error));
        }
    });
}

}  // namespace mirvak::runtime
