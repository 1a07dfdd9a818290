/*
 * Appends to a file through a descriptor kept in handle_, where a negative value means nothing is
 * owned. Moving passes the descriptor on and leaves -1 behind, so exactly one object closes it.
 * O_APPEND makes the kernel place each write at the file's current end, whatever the offset was.
 */
#include "platform/append_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace mirvak::platform {

Result<AppendFile, IoError> AppendFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail(IoError::from_errno());
    }
    return AppendFile(fd);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) {
            ::close(static_cast<int>(handle_));
        }
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

AppendFile::~AppendFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

// A write may take only part of the data: after 3 of 10 bytes the view shrinks to the other 7 and
// the loop goes on.
Result<void, IoError> AppendFile::write_all(std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(static_cast<int>(handle_), data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(IoError::from_errno());
        }
        if (written == 0) {
            return fail(IoError::other("failed to write whole buffer"));
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    // write() leaves nothing buffered in this process.
    return {};
}

// A seek by 0 reads the descriptor's offset without moving it.
Result<std::uint64_t, IoError> AppendFile::position() {
    const off_t offset = ::lseek(static_cast<int>(handle_), 0, SEEK_CUR);
    if (offset < 0) {
        return fail(IoError::from_errno());
    }
    return static_cast<std::uint64_t>(offset);
}

}  // namespace mirvak::platform
