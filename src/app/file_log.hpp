#pragma once
// The program log file: a sink of the log front that writes every line to one file in
// the log folder, stamped with local time, and moves the file aside when the next
// line would take it past kMaxLogFileBytes. Moved-aside files are all kept.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/result.hpp"
#include "platform/file.hpp"

namespace mirvak::log {

inline constexpr std::uintmax_t kMaxLogFileBytes = 1'048'576;

// "log_" and the moment's local time as %Y-%m-%d_%H-%M-%S; the file adds ".log".
std::string log_file_name(std::chrono::system_clock::time_point now);

// "[%Y-%m-%d][%H:%M:%S][LEVEL][target] message" and a line feed, in local time.
std::string format_line(const Record& record);

// The folder "logs" under the per-user local data folder and the application identifier.
Result<std::filesystem::path> program_log_folder(std::string_view app_identifier);

class FileSink final : public Sink {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Creates the folder with its parents and opens <folder>/<file_name>.log for
    // appending (a second start within the same second continues the same file);
    // a link at that name is refused, never written through.
    // `clock` stamps the names of moved-aside files.
    static Result<std::shared_ptr<FileSink>> open(std::filesystem::path folder,
                                                  std::string file_name,
                                                  Clock clock = std::chrono::system_clock::now);

    // Writes the line whole, under one lock. A line that cannot be written is lost
    // and reported on standard error.
    void write(const Record& record) override;

    const std::filesystem::path& path() const { return path_; }

private:
    struct Private {};

public:
    FileSink(Private, std::filesystem::path folder, std::string file_name, Clock clock);

private:
    void rotate();
    Result<void, IoError> reopen();

    const std::filesystem::path folder_;
    const std::string stem_;
    const std::filesystem::path path_;
    const Clock clock_;

    std::mutex mutex_;
    std::optional<platform::File> file_;  // guarded by mutex_
    std::uintmax_t size_ = 0;             // guarded by mutex_
};

}  // namespace mirvak::log
