/*
 * Starts the engine process, feeds it its configuration, copies its output into two logs and stops
 * it again. spawn_engine sets up the child and starts one pump coroutine per output stream on the
 * task executor; each pump cuts its pipe into lines and appends them to a log file that both share
 * under one lock. Blocking file and process calls made from the coroutines mostly go through the
 * blocking pool, so the executor's threads stay free. stop_engine relies on the child's exit to
 * end the pumps and then joins them. The launcher at the end wraps all this behind the
 * RunningEngine and EngineLauncher interfaces.
 */
#include "vpn/process.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <string>
#include <system_error>

#include "core/async.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "platform/install_dir.hpp"
#include "platform/job.hpp"

namespace mirvak::vpn {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "mirvak_vpn_lib::vpn::process";
constexpr std::string_view kEngineTarget = "singbox";
constexpr std::size_t kReadBuffer = 8192;

// Runs a file-system step on the blocking pool; a failed job is an I/O error too.
template <class F>
auto blocking_io(F step) -> asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    // Wrapped: the pool's coroutine result must be default-constructible.
    auto result = co_await runtime::run_blocking(
        [step = std::move(step)]() mutable { return std::optional<R>(step()); });
    // Two layers can fail here: the pool job itself, turned into an IoError, and the step, whose
    // own result is handed on as it is.
    if (!result) {
        co_return fail(IoError::other(std::move(result).error()));
    }
    co_return std::move(*std::move(result).value());
}

IoError io_error(const std::error_code& error) {
    return IoError::from_error_code(error);
}

Result<platform::File, IoError> open_log_file() {
    auto path = engine_log_path();
    if (!path) {
        return fail(std::move(path).error());
    }
    if (path->has_parent_path()) {
        // A folder that already exists leaves the error clear, so later starts pass through here
        // too.
        std::error_code error;
        std::filesystem::create_directories(path->parent_path(), error);
        if (error) {
            return fail(io_error(error));
        }
    }
    return platform::open_append(*path);
}

// Lines of a pipe, read through one buffer of kReadBuffer bytes.
class LineReader {
public:
    explicit LineReader(platform::PipeReader pipe) : pipe_(std::move(pipe)) {}

    // One line with its line feed (or the last bytes before end of input) into
    // `line`; 0 at end of input.
    asio::awaitable<Result<std::size_t, IoError>> read_line(std::string& line) {
        // Buffered text is served before the pipe is read again, so one read may yield several
        // lines. With "ab\ncd" pending, the first call returns 3 bytes, "ab\n"; "cd" waits for
        // more input and is returned without a line feed at end of input.
        for (;;) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos || (eof_ && !pending_.empty())) {
                const std::size_t size = end == std::string::npos ? pending_.size() : end + 1;
                line.assign(pending_, 0, size);
                pending_.erase(0, size);
                // Checked on the whole line, not on each read, because a read may end in the
                // middle of a multi-byte character.
                if (!is_valid_utf8(line)) {
                    co_return fail(IoError::other("stream did not contain valid UTF-8"));
                }
                co_return size;
            }
            if (eof_) {
                co_return std::size_t{0};
            }
            char buffer[kReadBuffer];
            auto n = co_await pipe_.read_some(buffer);
            if (!n) {
                co_return fail(std::move(n).error());
            }
            // End of input is only noted here; the next turn of the loop hands out what is still
            // pending.
            if (*n == 0) {
                eof_ = true;
            } else {
                pending_.append(buffer, *n);
            }
        }
    }

private:
    platform::PipeReader pipe_;
    std::string pending_;
    bool eof_ = false;
};

}  // namespace

// The engine log file of one engine start and the lock its two pumps share.
class EngineLog {
public:
    // The caller must hold the lock while using file(), because an append may replace the file
    // object during rotation.
    EngineLog(asio::any_io_executor executor, platform::File file)
        : lock_(std::move(executor)), file_(std::move(file)) {}

    asio::awaitable<AsyncLock::Guard> lock() { return lock_.lock(); }
    platform::File& file() { return file_; }

private:
    AsyncLock lock_;
    platform::File file_;
};

Result<std::filesystem::path, IoError> engine_log_path() {
    auto dir = platform::install_dir();
    if (!dir) {
        return fail(IoError::other(dir.error().display()));
    }
    return *dir / "logs" / "singbox.log";
}

asio::awaitable<Result<std::shared_ptr<EngineLog>, IoError>> open_engine_log() {
    auto file = co_await blocking_io(open_log_file);
    if (!file) {
        co_return fail(std::move(file).error());
    }
    co_return std::make_shared<EngineLog>(runtime::tasks().get_executor(), std::move(file).value());
}

// Writes the line first and looks at the size afterwards, so the line that crosses the limit stays
// in the old file. Once the line is written, a failed rename or reopening does not make the append
// fail. The views and the file are used across suspensions and must outlive the call.
asio::awaitable<Result<void, IoError>> append_engine_log(platform::File& file,
                                                         std::string_view label,
                                                         std::string_view line, std::uint32_t pid) {
    const std::string text = fmt::format("[{}/{}] {}\n", pid, label, line);
    auto written = co_await blocking_io([&] { return file.write_all(text); });
    if (!written) {
        co_return written;
    }
    auto position = co_await blocking_io([&] { return file.size(); });
    if (!position) {
        co_return fail(std::move(position).error());
    }
    // A size of 5242880 returns here; 5242881 goes on to the rotation.
    if (*position <= kEngineLogLimit) {
        co_return Result<void, IoError>();
    }

    if (auto path = engine_log_path(); !path) {
        log::warn(kTarget, "singbox: rotate failed: {}", path.error().display());
    } else {
        auto rotated = *path;
        // replace_extension drops ".log" and supplies the dot itself, so "singbox.log" becomes
        // "singbox.log.1".
        rotated.replace_extension("log.1");
        // The older copy goes first, whether or not it is there.
        (void)co_await blocking_io([&] {
            std::error_code ignored;
            std::filesystem::remove(rotated, ignored);
            // blocking_io keeps the step's result in an optional, which cannot hold void, so the
            // step returns an empty success.
            return Result<void, IoError>();
        });
        auto renamed = co_await blocking_io([&]() -> Result<void, IoError> {
            std::error_code error;
            std::filesystem::rename(*path, rotated, error);
            if (error) {
                return fail(io_error(error));
            }
            return {};
        });
        if (!renamed) {
            log::warn(kTarget, "singbox: rotate failed: {}", renamed.error().display());
        }
    }

    auto path = engine_log_path();
    if (!path) {
        co_return fail(std::move(path).error());
    }
    // After a rename this opens a new file under the usual name. If the rename failed, it opens
    // the same file again, and the next append tries to rotate once more.
    auto reopened = co_await blocking_io([&] { return platform::open_append(*path); });
    // When reopening fails, the caller keeps the file object it had.
    if (reopened) {
        file = std::move(reopened).value();
    }
    co_return Result<void, IoError>();
}

// Owns its pipe end and shares the log, which may be null: lines then go to the program log alone.
// The label is kept as a view, so it must outlive the coroutine.
asio::awaitable<void> pump_engine_output(platform::PipeReader pipe, std::uint32_t pid,
                                         std::string_view label, std::shared_ptr<EngineLog> log) {
    LineReader reader(std::move(pipe));
    std::string line;
    for (;;) {
        line.clear();
        auto read = co_await reader.read_line(line);
        if (!read) {
            log::warn(kTarget, "singbox: read {} failed: {}", label, read.error().display());
            co_return;
        }
        if (*read == 0) {
            co_return;
        }
        // Strips both "\r\n" and "\n" endings; a line left empty by this is dropped.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        log::info(kEngineTarget, "[{}/{}] {}", pid, label, line);
        if (log) {
            // Held for the write and a possible rotation together, so the other pump can neither
            // mix in its line nor use the file while it is being replaced.
            auto guard = co_await log->lock();
            auto appended = co_await append_engine_log(log->file(), label, line, pid);
            guard.unlock();
            // A failed write costs only this line in the file. The pump must keep reading, since a
            // full pipe would block the engine on its next output.
            if (!appended) {
                log::warn(kTarget, "singbox: log file write failed: {}",
                          appended.error().display());
            }
        }
    }
}

// The order matters: the job comes before the configuration, so an engine whose write fails is
// normally already in the job, and the pumps come last, once the log they share is open.
asio::awaitable<Result<EngineProcess>> spawn_engine(const std::filesystem::path& executable,
                                                    std::string_view config) {
    auto child = platform::ChildProcess::spawn({executable,
                                                {"run", "-c", "stdin"},
                                                platform::Stdio::Pipe,
                                                platform::Stdio::Pipe,
                                                platform::Stdio::Pipe});
    if (!child) {
        co_return fail(
            AppError::vpn(fmt::format("failed to spawn sing-box: {}", child.error().display())));
    }
    const auto pid = child->pid();
    if (!pid) {
        co_return fail(AppError::vpn("spawned sing-box has no PID"));
    }
    // Failing to join the job is only warned about; the start goes on.
    if (auto assigned = platform::assign_to_job(*pid); !assigned) {
        log::warn(kTarget, "singbox: failed to assign pid={} to job: {}", *pid, assigned.error());
    }

    {
        auto input = child->take_stdin();
        auto written = co_await blocking_io([&]() -> Result<void, IoError> {
            if (!input) {
                return fail(IoError::other("standard input is not a pipe"));
            }
            auto result = input->write_all(config);
            // Closing marks the end of the configuration for the engine, which reads it from
            // standard input. It happens after a failed write too, and the write's result is the
            // one returned.
            input->close();
            return result;
        });
        if (!written) {
            // The engine is left to itself; the job ends it with the program.
            co_return fail(
                AppError::vpn(fmt::format("write config to stdin: {}", written.error().display())));
        }
    }

    // Stays null when the file cannot be opened, and the engine runs without a log file.
    std::shared_ptr<EngineLog> engine_log;
    if (auto opened = co_await open_engine_log(); opened) {
        engine_log = std::move(opened).value();
    } else {
        log::warn(kTarget, "singbox: log file unavailable: {}", opened.error().display());
    }

    const auto executor = runtime::tasks().get_executor();
    EngineProcess engine{std::move(child).value(), {}, *pid};
    // The streams were spawned as pipes, which dereferencing the reader relies on. The labels
    // passed below are string literals, so the view the coroutine keeps stays valid.
    auto start_pump = [&](std::string_view label, std::optional<platform::PipeReader> reader) {
        auto join = std::make_shared<TaskJoin>(executor);
        asio::co_spawn(executor, pump_engine_output(std::move(*reader), *pid, label, engine_log),
                       [join](std::exception_ptr error) {
                           if (error) {
                               log::error(kTarget, "singbox: pump failed: {}",
                                          runtime::describe(error));
                           }
                           // Reached whether the pump returned or threw; without it stop_engine
                           // would wait for this pump forever.
                           join->finish();
                       });
        engine.pumps.push_back(std::move(join));
    };
    start_pump("out", engine.child.take_stdout(executor));
    start_pump("err", engine.child.take_stderr(executor));
    co_return engine;
}

// Killing the process closes its ends of the pipes, which lets the pumps read the remaining output
// and finish. The wait blocks, so it runs on the pool; it can refer to engine because the
// coroutine holds that by value until the end. Joining the pumps last means the final lines are
// handled before this returns.
asio::awaitable<void> stop_engine(EngineProcess engine) {
    (void)engine.child.kill();
    (void)co_await runtime::run_blocking([&engine] { (void)engine.child.wait(); });
    for (const auto& pump : engine.pumps) {
        co_await pump->join();
    }
}

namespace {

class ProcessEngine final : public RunningEngine {
public:
    explicit ProcessEngine(EngineProcess process)
        : pid_(process.pid), process_(std::move(process)) {}
    std::uint32_t pid() const override { return pid_; }
    asio::awaitable<void> stop() override {
        // The process is taken out before the first suspension, so a second call, even during the
        // first, finds nothing and returns at once.
        if (auto process = std::exchange(process_, std::nullopt)) {
            co_await stop_engine(std::move(*process));
        }
    }

private:
    // Kept apart from the process so that pid() still answers after stop() has emptied it.
    std::uint32_t pid_;
    std::optional<EngineProcess> process_;
};

// Holds no state: each launch starts a separate process, and the returned engine object owns it.
class ProcessEngineLauncher final : public EngineLauncher {
public:
    asio::awaitable<Result<std::unique_ptr<RunningEngine>>> launch(
        const std::filesystem::path& executable, std::string_view config) override {
        auto process = co_await spawn_engine(executable, config);
        if (!process) {
            co_return fail(std::move(process).error());
        }
        co_return std::unique_ptr<RunningEngine>(
            std::make_unique<ProcessEngine>(std::move(process).value()));
    }
};

}  // namespace

std::shared_ptr<EngineLauncher> process_engine_launcher() {
    return std::make_shared<ProcessEngineLauncher>();
}

}  // namespace mirvak::vpn
