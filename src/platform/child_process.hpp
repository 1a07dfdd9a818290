#pragma once
// Child processes: start a program with its standard streams piped, nulled or
// inherited and without a console window; read its pipes asynchronously; kill and
// wait; start a program detached; run a program to its end and collect its output.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"

namespace mirvak::platform {

// What one standard stream of a child is connected to.
enum class Stdio { Inherit, Null, Pipe };

struct SpawnSpec {
    // A full path; a bare name is looked up in PATH (and on Windows in the current
    // folder too), so the program's own calls give full paths. On Windows the child
    // works in the program's folder (the system folder for a bare name).
    std::filesystem::path program;
    std::vector<std::string> args;
    Stdio in = Stdio::Inherit;
    Stdio out = Stdio::Inherit;
    Stdio err = Stdio::Inherit;
};

enum class Output { Capture, Discard };

struct RunOutput {
    int exit_code;       // as ChildProcess::wait answers it
    std::string output;  // standard output; empty unless captured
};

// The writing end of a child's standard input; closed when dropped.
class PipeWriter {
public:
    // Takes the system's handle (a descriptor on Linux).
    explicit PipeWriter(std::intptr_t handle) : handle_(handle) {}
    PipeWriter(PipeWriter&& other) noexcept;
    PipeWriter& operator=(PipeWriter&& other) noexcept;
    ~PipeWriter();

    // Writes every byte (blocking); a write that takes no byte is an error.
    Result<void, IoError> write_all(std::string_view data);
    void close();

private:
    std::intptr_t handle_ = -1;
};

// The reading end of a child's output pipe, read asynchronously on an executor.
class PipeReader {
public:
    PipeReader(PipeReader&&) noexcept;
    PipeReader& operator=(PipeReader&&) noexcept;
    ~PipeReader();

    // The bytes read (0 at end of input), or the read's error.
    boost::asio::awaitable<Result<std::size_t, IoError>> read_some(std::span<char> buffer);

private:
    friend class ChildProcess;
    struct State;
    explicit PipeReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// One started child. Dropping it without wait() neither stops the process nor
// leaves a zombie behind: the process is reaped in the background once it ends.
class ChildProcess {
public:
    static Result<ChildProcess, IoError> spawn(const SpawnSpec& spec);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ~ChildProcess();

    // The process id; nothing once the handle has been released by a move.
    std::optional<std::uint32_t> pid() const;

    // The pipe ends, each handed out once; nothing when the stream is not a pipe.
    std::optional<PipeWriter> take_stdin();
    // The reader runs its reads on the given executor.
    std::optional<PipeReader> take_stdout(boost::asio::any_io_executor executor);
    std::optional<PipeReader> take_stderr(boost::asio::any_io_executor executor);

    // Forced termination at once; an error when the process has already been reaped
    // or the system refuses.
    Result<void, IoError> kill();
    // Blocks until the process has ended; its exit code, or 128 + the signal number
    // when a signal ended it. A second wait answers the same code.
    Result<int, IoError> wait();
    // The exit code when the process has already ended, without blocking.
    std::optional<int> try_wait();

private:
    friend Result<RunOutput, IoError> run_to_end(const std::filesystem::path&,
                                                 const std::vector<std::string>&, Output);
    ChildProcess() = default;
    std::uint32_t pid_ = 0;
    std::optional<int> exit_code_;
    // System handles (descriptors on Linux); -1 when absent.
    std::intptr_t process_ = -1;
    std::intptr_t stdin_ = -1;
    std::intptr_t stdout_ = -1;
    std::intptr_t stderr_ = -1;
};

// Starts a program in a session of its own with no pipes and nothing waited on;
// it goes on after this program ends.
Result<void, IoError> spawn_detached(const std::filesystem::path& program,
                                     const std::vector<std::string>& args);

// Runs a program to its end (blocking): standard input inherited, standard error
// discarded, standard output captured or discarded.
Result<RunOutput, IoError> run_to_end(const std::filesystem::path& program,
                                      const std::vector<std::string>& args, Output output);

}  // namespace mirvak::platform
