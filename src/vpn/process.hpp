#pragma once
// One running engine: started with its configuration on standard input, put into
// the program's job, its two output streams carried line by line into the program
// log and the engine log file "singbox.log" (one older copy, "singbox.log.1").

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/error.hpp"
#include "core/result.hpp"
#include "platform/child_process.hpp"
#include "platform/file.hpp"
#include "vpn/engine_launcher.hpp"

namespace mirvak::vpn {

// Above this many bytes the engine log is moved aside; exactly this many stay.
inline constexpr std::uint64_t kEngineLogLimit = 5'242'880;

struct EngineProcess {
    platform::ChildProcess child;
    // The standard-output pump, then the standard-error pump.
    std::vector<std::shared_ptr<TaskJoin>> pumps;
    std::uint32_t pid = 0;
};

// The engine log file of one engine start, shared by its two pumps; one append
// (with its rotation) at a time.
class EngineLog;

// Starts the engine with "run -c stdin", puts it into the job, writes the
// configuration to its standard input and closes it, opens the engine log and
// starts the two pumps. Errors (Vpn): "failed to spawn sing-box: {}", "spawned
// sing-box has no PID", "write config to stdin: {}".
boost::asio::awaitable<Result<EngineProcess>> spawn_engine(const std::filesystem::path& executable,
                                                           std::string_view config);

// Kills the engine, waits for it and for both pumps to drain its output. Never fails.
boost::asio::awaitable<void> stop_engine(EngineProcess engine);

// "logs/singbox.log" in the install folder.
Result<std::filesystem::path, IoError> engine_log_path();

// Opens the engine log for one engine start, creating its folder.
boost::asio::awaitable<Result<std::shared_ptr<EngineLog>, IoError>> open_engine_log();

// Carries one output stream ("out" or "err") into the logs until it ends.
boost::asio::awaitable<void> pump_engine_output(platform::PipeReader pipe, std::uint32_t pid,
                                                std::string_view label,
                                                std::shared_ptr<EngineLog> log);

// Appends "[pid/label] line\n" and rotates the file when it has grown past the
// limit; the file is replaced by the reopened one after a rotation.
boost::asio::awaitable<Result<void, IoError>> append_engine_log(platform::File& file,
                                                                std::string_view label,
                                                                std::string_view line,
                                                                std::uint32_t pid);

}  // namespace mirvak::vpn
