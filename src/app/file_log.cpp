/*
 * Formats log records and appends them to a size-limited file. Each write takes the sink's mutex,
 * rotates if the line would not fit, reopens the file if an earlier failure left it closed, and
 * then appends. rotate and reopen change file_ and size_ and expect the caller to hold that mutex.
 * Trouble with the file goes to standard error and never stops the program.
 */
#include "app/file_log.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdio>
#include <ctime>

#include "platform/known_folders.hpp"
#include "platform/path_text.hpp"

namespace mirvak::log {

namespace fs = std::filesystem;

namespace {

std::tm local_time(std::chrono::system_clock::time_point time) {
    return fmt::localtime(std::chrono::system_clock::to_time_t(time));
}

std::string file_stamp(std::chrono::system_clock::time_point time) {
    return fmt::format("{:%Y-%m-%d_%H-%M-%S}", local_time(time));
}

// Writes to standard error and not to the log, because its callers hold mutex_, which is not
// recursive; a record coming back into write from here would deadlock.
void report(std::string_view what, const fs::path& path, std::string_view cause) {
    const std::string message =
        fmt::format("log: {} {}: {}\n", what, platform::path_text_lossy(path), cause);
    std::fputs(message.c_str(), stderr);
}

// Moves `target` to `target.bak`, first moving an existing `.bak` further aside the
// same way, so that no older file is ever replaced.
void move_aside(const fs::path& target) {
    std::error_code error;
    if (!fs::exists(target, error)) {
        return;
    }
    fs::path bak = target;
    bak += ".bak";
    // With both "a.log" and "a.log.bak" present, the inner call first moves "a.log.bak" to
    // "a.log.bak.bak", then "a.log" takes the freed name. The recursion ends at the first name
    // that does not exist.
    move_aside(bak);
    fs::rename(target, bak, error);
    if (error) {
        report("cannot move aside", target, error.message());
    }
}

}  // namespace

std::string log_file_name(std::chrono::system_clock::time_point now) {
    return "log_" + file_stamp(now);
}

std::string format_line(const Record& record) {
    return fmt::format("{:[%Y-%m-%d][%H:%M:%S]}[{}][{}] {}\n", local_time(record.time),
                       level_name(record.level), record.target, record.message);
}

Result<fs::path> program_log_folder(std::string_view app_identifier) {
    auto base = platform::local_app_data();
    if (!base) {
        return base;
    }
    return *base / fs::path(std::string(app_identifier)) / "logs";
}

// path_ is built from the members folder_ and stem_, since the parameters are already moved from;
// both must stay declared before path_.
FileSink::FileSink(Private, fs::path folder, std::string file_name, Clock clock)
    : folder_(std::move(folder)),
      stem_(std::move(file_name)),
      path_(folder_ / (stem_ + ".log")),
      clock_(std::move(clock)) {}

Result<std::shared_ptr<FileSink>> FileSink::open(fs::path folder, std::string file_name,
                                                 Clock clock) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return fail(AppError::io(IoError::from_error_code(error)));
    }
    auto sink = std::make_shared<FileSink>(Private{}, std::move(folder), std::move(file_name),
                                           std::move(clock));
    // Declared after sink, so on a failed open the lock is released before the sink and its mutex
    // are destroyed.
    std::lock_guard lock(sink->mutex_);
    if (auto opened = sink->reopen(); !opened) {
        return fail(AppError::io(
            IoError::other(fmt::format("cannot open {}: {}", platform::path_text_lossy(sink->path_),
                                       opened.error().display()))));
    }
    return sink;
}

Result<void, IoError> FileSink::reopen() {
    file_.reset();
    auto file = platform::open_append(path_);
    if (!file) {
        return fail(std::move(file).error());
    }
    auto size = file->size();
    // Appending may continue an existing file, so counting starts from its present size; if that
    // cannot be read, it starts from 0.
    size_ = size ? *size : 0;
    file_ = std::move(*file);
    return {};
}

void FileSink::rotate() {
    file_.reset();
    // The stamp has a resolution of one second, so two rotations within a second produce the same
    // name; move_aside clears it first.
    fs::path rotated = folder_ / (stem_ + "_" + file_stamp(clock_()) + ".log");
    move_aside(rotated);
    std::error_code error;
    fs::rename(path_, rotated, error);
    if (error) {
        // Keep appending to the full file rather than lose lines.
        report("cannot rotate", path_, error.message());
    }
    (void)reopen();
}

void FileSink::write(const Record& record) {
    const std::string line = format_line(record);
    std::lock_guard lock(mutex_);
    // A line may fill the file exactly: 1,048,476 bytes plus 100 gives 1,048,576 and stays, one
    // byte more rotates. The size_ > 0 test lets a line longer than the limit go into an empty
    // file instead of rotating an empty one away.
    if (size_ > 0 && size_ + line.size() > kMaxLogFileBytes) {
        rotate();
    }
    if (!file_) {
        if (auto opened = reopen(); !opened) {
            report("cannot open", path_, opened.error().display());
            return;
        }
    }
    // After a failed write part of the line may be in the file, so reopening reads the real size
    // again. The line itself is not retried.
    if (auto written = file_->write_all(line); !written) {
        report("cannot write to", path_, written.error().display());
        (void)reopen();
        return;
    }
    size_ += line.size();
}

}  // namespace mirvak::log
