#include "updater/hashing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/error.hpp"
#include "core/hex.hpp"
#include "core/runtime.hpp"
#include "platform/crypto.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"

namespace mirvak::updater {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBackgroundFailed = "background task failed";

void print_line(const std::string& line) {
    // A console that cannot take the line loses it; the work goes on.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string text_or_empty(const fs::path& path) {
    return platform::path_text(path).value_or(std::string());
}

struct Digested {
    Result<std::string, IoError> checksum;
    bool gone = false;  // the open failed because nothing is there any more
};

// Blocking: opens, reads and digests the whole file. The buffer lives only
// while the file is read.
Digested digest_file(const fs::path& file) {
    auto opened = platform::File::open_read(file);
    if (!opened) {
        std::error_code ec;
        const bool gone = fs::status(file, ec).type() == fs::file_type::not_found;
        return {fail(std::move(opened).error()), gone};
    }
    platform::Sha256 digest;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kHashBufferSize);
    for (;;) {
        auto read = opened->read(std::span<char>(buffer.get(), kHashBufferSize));
        if (!read)
            return {fail(std::move(read).error())};
        if (*read == 0)
            break;
        digest.update(std::string_view(buffer.get(), *read));
    }
    const auto sum = digest.finish();
    return {hex_encode(std::span<const std::uint8_t>(sum))};
}

asio::awaitable<Result<Digested, std::string>> digest_in_background(const fs::path& file) {
    auto job = [file] { return digest_file(file); };
    co_return co_await runtime::run_blocking(std::move(job));
}

// An entry; nothing for a file that is gone; or the text that fails the set.
using Outcome = Result<std::optional<FileEntry>, std::string>;

asio::awaitable<Outcome> run_job(const HashJob& job) {
    const auto start = std::chrono::steady_clock::now();
    auto digested = co_await digest_in_background(job.file);
    if (!digested)
        co_return fail(
            fmt::format("Failed to hash {}: {}", quoted_path(job.file), kBackgroundFailed));
    if (!digested->checksum) {
        if (digested->gone)
            co_return std::optional<FileEntry>();
        co_return fail(fmt::format("Failed to hash {}: {}", quoted_path(job.file),
                                   digested->checksum.error().display()));
    }
    FileEntry entry;
    entry.name = text_or_empty(job.file.filename());
    entry.checksum = std::move(digested->checksum).value();
    entry.localPath = local_path_text(job.file, job.program_dir);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    print_line(
        fmt::format("Processed file {} in {}\n", entry.localPath,
                    elapsed_text(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed))));
    co_return std::optional<FileEntry>(std::move(entry));
}

}  // namespace

asio::awaitable<Result<std::string, std::string>> compute_checksum(const fs::path& file) {
    auto digested = co_await digest_in_background(file);
    if (!digested)
        co_return fail(std::string(kBackgroundFailed));
    if (!digested->checksum)
        co_return fail(digested->checksum.error().display());
    co_return std::move(digested->checksum).value();
}

std::string local_path_text(const fs::path& file, const fs::path& program_dir) {
    auto f = file.begin();
    for (const auto& component : program_dir) {
        if (component.empty())
            continue;  // a trailing separator on the folder
        if (f == file.end() || *f != component)
            return text_or_empty(file);
        ++f;
    }
    fs::path relative;
    for (; f != file.end(); ++f) {
        if (!f->empty())
            relative /= *f;
    }
    return text_or_empty(relative);
}

HashJob hash_file(fs::path file, fs::path program_dir) {
    return HashJob{std::move(file), std::move(program_dir)};
}

std::size_t hash_lanes() {
    // Hashing a cached file is bound by the processor, so one file per core
    // keeps them all busy; a few more would only hold more buffers.
    return std::max(2u, std::thread::hardware_concurrency());
}

// The jobs are taken in turn by a few lanes; each lane runs one job at a time
// and sends its outcome the moment it is done.
struct HashJobSet::Running {
    Running(asio::any_io_executor executor, std::vector<HashJob> all)
        : jobs(std::move(all)), results(std::move(executor), jobs.size()) {}
    const std::vector<HashJob> jobs;
    std::atomic<std::size_t> taken{0};
    std::atomic<bool> stopped{false};
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<Outcome>)>
        results;
};

namespace {

asio::awaitable<void> run_lane(std::shared_ptr<HashJobSet::Running> running) {
    while (!running->stopped.load()) {
        const std::size_t index = running->taken.fetch_add(1);
        if (index >= running->jobs.size())
            break;
        Outcome outcome = fail(std::string(kBackgroundFailed));
        try {
            outcome = co_await run_job(running->jobs[index]);
        } catch (...) {
            outcome = fail(runtime::describe(std::current_exception()));
        }
        // The channel holds a place for every job: a lane never waits for the reader.
        running->results.try_send(boost::system::error_code{},
                                  std::optional<Outcome>(std::move(outcome)));
    }
}

}  // namespace

HashJobSet::HashJobSet() = default;
HashJobSet::~HashJobSet() {
    if (running_) {
        // Lanes finish the file in hand and start no other.
        running_->stopped.store(true);
        running_->results.close();
    }
}

asio::awaitable<std::optional<Result<FileEntry, std::string>>> HashJobSet::next() {
    if (!pending_.empty()) {
        const auto executor = co_await asio::this_coro::executor;
        remaining_ = pending_.size();
        running_ = std::make_shared<Running>(executor, std::move(pending_));
        pending_.clear();
        const std::size_t lanes = std::min(hash_lanes(), remaining_);
        for (std::size_t i = 0; i < lanes; ++i)
            asio::co_spawn(executor, run_lane(running_), asio::detached);
    }
    while (remaining_ != 0) {
        auto [ec, outcome] =
            co_await running_->results.async_receive(asio::as_tuple(asio::use_awaitable));
        --remaining_;
        if (ec || !outcome)
            outcome = Outcome(fail(std::string(kBackgroundFailed)));
        if (!*outcome) {
            remaining_ = 0;
            running_->stopped.store(true);
            co_return Result<FileEntry, std::string>(fail(std::move(*outcome).error()));
        }
        if (**outcome)
            co_return Result<FileEntry, std::string>(std::move(***outcome));
        // a file that is gone: no entry
    }
    co_return std::nullopt;
}

}  // namespace mirvak::updater
