#include "updater/hashing.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>

#include "core/error.hpp"
#include "core/hex.hpp"
#include "core/runtime.hpp"
#include "platform/crypto.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"

namespace mirvak::updater {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kBackgroundFailed = "background task failed";

void print_line(const std::string& line) {
    // A console that cannot take the line loses it; the work goes on.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string text_or_empty(const std::filesystem::path& path) {
    return platform::path_text(path).value_or(std::string());
}

using Outcome = Result<FileEntry, std::string>;

asio::awaitable<Outcome> run_job(const HashJob& job) {
    const auto start = std::chrono::steady_clock::now();
    auto checksum = co_await compute_checksum(job.file);
    if (!checksum)
        co_return fail(std::move(checksum).error());
    FileEntry entry;
    entry.name = text_or_empty(job.file.filename());
    entry.checksum = std::move(*checksum);
    entry.localPath = local_path_text(job.file, job.program_dir);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    print_line(
        fmt::format("Processed file {} in {}\n", entry.localPath,
                    elapsed_text(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed))));
    co_return entry;
}

}  // namespace

asio::awaitable<Result<std::string, std::string>> compute_checksum(
    const std::filesystem::path& file) {
    auto open_job = [file] { return platform::File::open_read(file); };
    auto opened = co_await runtime::run_blocking(std::move(open_job));
    if (!opened)
        co_return fail(std::string(kBackgroundFailed));
    if (!*opened)
        co_return fail(opened->error().display());
    auto handle = std::make_shared<platform::File>(std::move(**opened));

    platform::Sha256 digest;
    auto buffer = std::make_shared<std::vector<char>>(kHashBufferSize, '\0');
    for (;;) {
        auto read_job = [handle, buffer] { return handle->read(*buffer); };
        auto read = co_await runtime::run_blocking(std::move(read_job));
        if (!read)
            co_return fail(std::string(kBackgroundFailed));
        if (!*read)
            co_return fail(read->error().display());
        const std::size_t count = **read;
        if (count == 0)
            break;
        digest.update(std::string_view(buffer->data(), count));
    }
    buffer.reset();
    const auto sum = digest.finish();
    co_return hex_encode(std::span<const std::uint8_t>(sum));
}

std::string local_path_text(const std::filesystem::path& file,
                            const std::filesystem::path& program_dir) {
    auto f = file.begin();
    for (const auto& component : program_dir) {
        if (component.empty())
            continue;  // a trailing separator on the folder
        if (f == file.end() || *f != component)
            return text_or_empty(file);
        ++f;
    }
    std::filesystem::path relative;
    for (; f != file.end(); ++f) {
        if (!f->empty())
            relative /= *f;
    }
    return text_or_empty(relative);
}

HashJob hash_file(std::filesystem::path file, std::filesystem::path program_dir) {
    return HashJob{std::move(file), std::move(program_dir)};
}

struct HashJobSet::Running {
    explicit Running(asio::any_io_executor executor, std::size_t capacity)
        : results(std::move(executor), capacity) {}
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<Outcome>)>
        results;
};

namespace {

asio::awaitable<void> run_and_deliver(std::shared_ptr<HashJobSet::Running> running, HashJob job) {
    Outcome outcome = fail(std::string(kBackgroundFailed));
    try {
        outcome = co_await run_job(job);
    } catch (...) {
        outcome = fail(runtime::describe(std::current_exception()));
    }
    running->results.try_send(boost::system::error_code{},
                              std::optional<Outcome>(std::move(outcome)));
}

}  // namespace

HashJobSet::HashJobSet() = default;
HashJobSet::~HashJobSet() {
    if (running_)
        running_->results.close();
}

asio::awaitable<std::optional<Result<FileEntry, std::string>>> HashJobSet::next() {
    if (!pending_.empty()) {
        const auto executor = co_await asio::this_coro::executor;
        // Capacity for every result: a job never waits for the reader.
        running_ = std::make_shared<Running>(executor, pending_.size());
        remaining_ = pending_.size();
        for (auto& job : pending_) {
            asio::co_spawn(executor, run_and_deliver(running_, std::move(job)), asio::detached);
        }
        pending_.clear();
    }
    if (remaining_ == 0)
        co_return std::nullopt;
    auto [ec, outcome] =
        co_await running_->results.async_receive(asio::as_tuple(asio::use_awaitable));
    --remaining_;
    if (ec || !outcome)
        co_return Outcome(fail(std::string(kBackgroundFailed)));
    co_return std::move(outcome);
}

}  // namespace mirvak::updater
