#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace mirvak::platform {

namespace {

int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

Result<int, IoError> open_fd(const std::filesystem::path& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(IoError::from_errno());
    }
    return fd;
}

}  // namespace

Result<File, IoError> File::open_read(const std::filesystem::path& path) {
    auto fd = open_fd(path, O_RDONLY, 0);
    if (!fd) {
        return fail(std::move(fd).error());
    }
    return File(*fd);
}

Result<File, IoError> File::create(const std::filesystem::path& path) {
    auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!fd) {
        return fail(std::move(fd).error());
    }
    return File(*fd);
}

Result<File, IoError> File::create_new(const std::filesystem::path& path, bool owner_only) {
    auto fd = open_fd(path, O_RDWR | O_CREAT | O_EXCL, owner_only ? 0600 : 0644);
    if (!fd) {
        return fail(std::move(fd).error());
    }
    return File(*fd);
}

void File::release() noexcept {
    if (handle_ >= 0) {
        ::close(fd_of(std::exchange(handle_, -1)));
    }
}

Result<std::size_t, IoError> File::read(std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd_of(handle_), buffer.data(), buffer.size());
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return fail(IoError::from_errno());
        }
    }
}

Result<void, IoError> File::write_all(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd_of(handle_), data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail(IoError::from_errno());
        }
        if (n == 0) {
            return fail(IoError::other("failed to write whole buffer"));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void, IoError> File::sync() {
    if (::fsync(fd_of(handle_)) != 0) {
        return fail(IoError::from_errno());
    }
    return {};
}

Result<std::uint64_t, IoError> File::size() {
    struct stat info {};
    if (::fstat(fd_of(handle_), &info) != 0) {
        return fail(IoError::from_errno());
    }
    return static_cast<std::uint64_t>(info.st_size);
}

Result<void, IoError> File::close() {
    // close() may not be retried on Linux: the descriptor is gone either way.
    if (::close(fd_of(std::exchange(handle_, -1))) != 0 && errno != EINTR) {
        return fail(IoError::from_errno());
    }
    return {};
}

Result<void, IoError> rename_file(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return fail(IoError::from_errno());
    }
    return {};
}

Result<void, IoError> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) {
        return fail(IoError::from_errno());
    }
    return {};
}

std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace mirvak::platform
