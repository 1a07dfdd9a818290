#include "updater/hashing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <thread>

#include "core/error.hpp"
#include "core/hex.hpp"
#include "core/runtime.hpp"
#include "platform/crypto.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "updater/console.hpp"

namespace mirvak::updater {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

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
        if (!read) {
            return {fail(std::move(read).error())};
        }
        if (*read == 0) {
            break;
        }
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

}  // namespace

asio::awaitable<Result<std::string, std::string>> compute_checksum(const fs::path& file) {
    auto digested = co_await digest_in_background(file);
    if (!digested) {
        co_return fail(std::string(runtime::kBackgroundFailed));
    }
    if (!digested->checksum) {
        co_return fail(digested->checksum.error().display());
    }
    co_return std::move(digested->checksum).value();
}

std::string local_path_text(const fs::path& file, const fs::path& program_dir) {
    auto f = file.begin();
    for (const auto& component : program_dir) {
        if (component.empty()) {
            continue;  // a trailing separator on the folder
        }
        if (f == file.end() || *f != component) {
            return text_or_empty(file);
        }
        ++f;
    }
    fs::path relative;
    for (; f != file.end(); ++f) {
        if (!f->empty()) {
            relative /= *f;
        }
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

// The jobs are taken in turn by a few lanes, each a loop on the blocking pool
// that runs one job after the other and sends each outcome the moment it is
// done; the awaiting task makes the entries and prints their lines.
struct HashJobSet::Running {
    // What a lane hands back for one job: the digest, and the time from the
    // job's start to its end.
    struct Finished {
        std::size_t index = 0;
        Digested digested;
        std::chrono::nanoseconds elapsed{0};
    };

    Running(asio::any_io_executor executor, std::vector<HashJob> all, std::size_t lanes)
        : jobs(std::move(all)), lanes(lanes), results(std::move(executor), jobs.size() + lanes) {}
    const std::vector<HashJob> jobs;
    std::size_t lanes;  // still running; counted down by the awaiting task
    std::atomic<std::size_t> taken{0};
    std::atomic<bool> stopped{false};
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<Finished>)>
        results;
};

namespace {

using Finished = HashJobSet::Running::Finished;

void run_lane(const std::shared_ptr<HashJobSet::Running>& running) {
    while (!running->stopped.load()) {
        const std::size_t index = running->taken.fetch_add(1);
        if (index >= running->jobs.size()) {
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        Finished finished{
            index, {fail(IoError::other(std::string(runtime::kBackgroundFailed)))}, {}};
        try {
            finished.digested = digest_file(running->jobs[index].file);
        } catch (...) {
            finished.digested = {fail(IoError::other(runtime::describe(std::current_exception())))};
        }
        finished.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now() - start);
        // The channel holds a place for every job: a lane never waits for the reader.
        running->results.try_send(boost::system::error_code{},
                                  std::optional<Finished>(std::move(finished)));
    }
    // Nothing: this lane is done and holds no file any more.
    running->results.try_send(boost::system::error_code{}, std::optional<Finished>());
}

// The job's entry, with its console line; nothing for a file that is gone; or
// the text that fails the set.
Outcome entry_for(const HashJob& job, Finished& finished) {
    if (!finished.digested.checksum) {
        if (finished.digested.gone) {
            return std::optional<FileEntry>();
        }
        return fail(fmt::format("Failed to hash {}: {}", quoted_path(job.file),
                                finished.digested.checksum.error().display()));
    }
    FileEntry entry;
    entry.name = text_or_empty(job.file.filename());
    entry.checksum = std::move(finished.digested.checksum).value();
    entry.localPath = local_path_text(job.file, job.program_dir);
    print_line(
        fmt::format("Processed file {} in {}\n", entry.localPath, elapsed_text(finished.elapsed)));
    return std::optional<FileEntry>(std::move(entry));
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
        const std::size_t lanes = std::min(hash_lanes(), remaining_);
        running_ = std::make_shared<Running>(executor, std::move(pending_), lanes);
        pending_.clear();
        for (std::size_t i = 0; i < lanes; ++i) {
            asio::post(runtime::blocking(), [running = running_] { run_lane(running); });
        }
    }
    while (remaining_ != 0) {
        auto [ec, finished] =
            co_await running_->results.async_receive(asio::as_tuple(asio::use_awaitable));
        if (!ec && !finished) {
            --running_->lanes;
            continue;
        }
        --remaining_;
        Outcome outcome = ec ? Outcome(fail(std::string(runtime::kBackgroundFailed)))
                             : entry_for(running_->jobs[finished->index], *finished);
        if (!outcome) {
            // No file is left open or half read behind a failed set: the lanes
            // finish the file in hand, start no other, and are waited for.
            remaining_ = 0;
            running_->stopped.store(true);
            while (running_->lanes != 0) {
                auto [closed, rest] =
                    co_await running_->results.async_receive(asio::as_tuple(asio::use_awaitable));
                if (closed) {
                    break;
                }
                if (!rest) {
                    --running_->lanes;
                }
            }
            co_return Result<FileEntry, std::string>(fail(std::move(outcome).error()));
        }
        if (*outcome) {
            co_return Result<FileEntry, std::string>(std::move(**outcome));
        }
        // a file that is gone: no entry
    }
    co_return std::nullopt;
}

}  // namespace mirvak::updater
