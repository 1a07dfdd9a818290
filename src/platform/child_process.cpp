// The parts of child processes written once over the per-system calls:
// ownership of the handles and the asynchronous reads of the output pipes.
#include "platform/child_process.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <new>
#include <utility>

#ifdef _WIN32
#include <boost/asio/windows/stream_handle.hpp>
#else
#include <boost/asio/posix/stream_descriptor.hpp>
#endif

namespace mirvak::platform {

namespace asio = boost::asio;

namespace {

#ifdef _WIN32
using PipeStream = asio::windows::stream_handle;
// Handles are stored as integers on both systems; on Windows the native type is a pointer, hence
// the reinterpret_cast.
PipeStream::native_handle_type native_pipe(std::intptr_t handle) {
    return reinterpret_cast<PipeStream::native_handle_type>(handle);
}
#else
using PipeStream = asio::posix::stream_descriptor;
// A descriptor is a plain int, so the stored integer is narrowed back to it.
PipeStream::native_handle_type native_pipe(std::intptr_t fd) {
    return static_cast<PipeStream::native_handle_type>(fd);
}
#endif

}  // namespace

// Leaves -1 in the source, so only one writer owns the handle.
PipeWriter::PipeWriter(PipeWriter&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
    // Without this test a self-assignment would close the very handle it is meant to keep. The old
    // handle is closed before the new one is taken over, so it does not leak.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

PipeWriter::~PipeWriter() {
    close();
}

// Defined here so that the header needs no Asio stream type. The stream owns the handle and closes
// it when the state is destroyed.
struct PipeReader::State {
    State(asio::any_io_executor executor, std::intptr_t handle)
        : stream(std::move(executor), native_pipe(handle)) {}
    PipeStream stream;
};

PipeReader::PipeReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
PipeReader::PipeReader(PipeReader&&) noexcept = default;
PipeReader& PipeReader::operator=(PipeReader&&) noexcept = default;
// Defaulted here and not in the header, because unique_ptr can delete a State only where that type
// is complete.
PipeReader::~PipeReader() = default;

// The buffer must stay alive until the await completes, and should not be empty, since a count of
// 0 is the answer for end of input.
asio::awaitable<Result<std::size_t, IoError>> PipeReader::read_some(std::span<char> buffer) {
    // as_tuple delivers the error code as a value in place of an exception, so end of input can be
    // told from a real failure below.
    auto [error, size] = co_await state_->stream.async_read_some(
        asio::buffer(buffer.data(), buffer.size()), asio::as_tuple(asio::use_awaitable));
    // On Windows the writer's end closing shows up as a broken pipe.
    if (error == asio::error::eof || error == asio::error::broken_pipe) {
        co_return std::size_t{0};
    }
    if (error) {
        co_return fail(IoError::from_os(error.value()));
    }
    co_return size;
}

// Takes the handles and the process id out of the source, leaving -1 and 0 there, so two objects
// never own the same child.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      exit_code_(other.exit_code_),
      process_(std::exchange(other.process_, -1)),
      stdin_(std::exchange(other.stdin_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      stderr_(std::exchange(other.stderr_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    // The destructor lets go of the old child, then the move constructor builds the new one in the
    // same storage. On self-assignment that would destroy the source before it is read, hence the
    // test.
    if (this != &other) {
        this->~ChildProcess();
        new (this) ChildProcess(std::move(other));
    }
    return *this;
}

std::optional<std::uint32_t> ChildProcess::pid() const {
    // Zero marks an object without a process, as a move leaves it.
    if (pid_ == 0) {
        return std::nullopt;
    }
    return pid_;
}

std::optional<PipeWriter> ChildProcess::take_stdin() {
    if (stdin_ == -1) {
        return std::nullopt;
    }
    // The exchange passes ownership to the writer and marks the stream as taken, so a second call
    // returns nothing.
    return PipeWriter(std::exchange(stdin_, -1));
}

std::optional<PipeReader> ChildProcess::take_stdout(asio::any_io_executor executor) {
    if (stdout_ == -1) {
        return std::nullopt;
    }
    // The state takes the handle with the executor, so from here on the reader closes the pipe,
    // not the child object.
    return PipeReader(
        std::make_unique<PipeReader::State>(std::move(executor), std::exchange(stdout_, -1)));
}

// Independent of take_stdout. When both streams are pipes, both need reading, as a child blocks
// once it writes into a full pipe.
std::optional<PipeReader> ChildProcess::take_stderr(asio::any_io_executor executor) {
    if (stderr_ == -1) {
        return std::nullopt;
    }
    return PipeReader(
        std::make_unique<PipeReader::State>(std::move(executor), std::exchange(stderr_, -1)));
}

}  // namespace mirvak::platform
