// The parts of child processes that do not touch the system: ownership of the
// handles, written once over the per-system calls.
#include "platform/child_process.hpp"

#include <new>
#include <utility>

namespace mirvak::platform {

PipeWriter::PipeWriter(PipeWriter&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

PipeWriter::~PipeWriter() {
    close();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      exit_code_(other.exit_code_),
      process_(std::exchange(other.process_, -1)),
      stdin_(std::exchange(other.stdin_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      stderr_(std::exchange(other.stderr_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        this->~ChildProcess();
        new (this) ChildProcess(std::move(other));
    }
    return *this;
}

std::optional<std::uint32_t> ChildProcess::pid() const {
    if (pid_ == 0) {
        return std::nullopt;
    }
    return pid_;
}

std::optional<PipeWriter> ChildProcess::take_stdin() {
    if (stdin_ == -1) {
        return std::nullopt;
    }
    return PipeWriter(std::exchange(stdin_, -1));
}

}  // namespace mirvak::platform
