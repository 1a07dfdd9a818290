/*
 * Opens, creates, renames and removes files through Linux descriptors, and reports failures as
 * IoError values. Folder works relative to an open directory: names are first checked to be plain,
 * and opening goes through open_beneath, which refuses symbolic links. File's own openers and the
 * free functions take a whole path instead and resolve it in the ordinary way, following links in
 * the directories on the way. openat2_works is shared by the whole process, and a folder's
 * descriptor is shared by the Folder values that hold it.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/file_internal.hpp"

namespace mirvak::platform {

namespace {

int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// O_CLOEXEC keeps the descriptor from passing to programs started later; a signal during the open
// only repeats it. Links are followed unless the caller's flags say otherwise.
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

// Cleared once the kernel turns openat2 down (older kernels, some sandboxes).
std::atomic<bool> openat2_works{true};

// One name in `dir`, never through a symbolic link: openat2 resolves it beneath
// `dir` and refuses links on the way; without it, O_NOFOLLOW does the same for
// the one plain name that is given here.
int open_beneath(int dir, const std::filesystem::path& name, int flags, mode_t mode) {
    flags |= O_CLOEXEC | O_NOFOLLOW;
    long fd = -1;
    if (openat2_works.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags);
        // openat2 rejects a nonzero mode with EINVAL when nothing is to be created, whereas openat
        // ignores it.
        how.mode = (flags & O_CREAT) != 0 ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        do {
            fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
        } while (fd < 0 && errno == EINTR);
        // Other errors, such as ENOENT or ELOOP, are the real answer and go back to the caller;
        // only ENOSYS and EPERM lead on to openat, for this call and later ones.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
            return static_cast<int>(fd);
        }
        openat2_works.store(false, std::memory_order_relaxed);
    }
    do {
        fd = ::openat(dir, name.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
}

// The error for a failed open_beneath: a link met there is named as such.
IoError open_error(int dir, const std::filesystem::path& name, const std::filesystem::path& full) {
    // Saved first, since fstatat may overwrite errno.
    const int error = errno;
    struct stat info {};
    // A refused link gives ELOOP, EXDEV is openat2's answer to leaving the folder, and ENOTDIR is
    // what openat gives for a link when O_DIRECTORY and O_NOFOLLOW are combined. ENOTDIR also fits
    // a plain file, so the entry itself is looked at before it is called a link.
    if (error == ELOOP || error == EXDEV || error == ENOTDIR) {
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode)) {
            return refused_link(full);
        }
    }
    return IoError::from_os(error);
}

}  // namespace

// Owns a directory descriptor and closes it when the last shared_ptr to it goes. Copying is off
// because two owners would close the same number twice, the second time perhaps hitting an
// unrelated file.
struct Folder::Handle {
    explicit Handle(int descriptor) : fd(descriptor) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { ::close(fd); }
    int fd;
};

// Passing false makes open_beneath use openat alone; true makes it try openat2 again until the
// kernel turns that down.
void set_openat2_for_tests(bool use) {
    openat2_works.store(use);
}

Result<Folder, IoError> Folder::open(const std::filesystem::path& path) {
    auto fd = open_fd(path, O_RDONLY | O_DIRECTORY, 0);
    if (!fd) {
        return fail(std::move(fd).error());
    }
    return Folder(path, std::make_shared<const Handle>(*fd));
}

// Walks down one name at a time, each opened relative to the directory before it, so for a/b/c a
// link at b is met and refused there. Folders made before a failure stay in place.
Result<Folder, IoError> Folder::folder(const std::filesystem::path& relative, bool create) const {
    auto names = plain_names(relative);
    if (!names) {
        return fail(std::move(names).error());
    }
    std::filesystem::path path = path_;
    std::shared_ptr<const Handle> current = handle_;
    for (const auto& name : *names) {
        path /= name;
        // EEXIST is fine here: the open that follows fails if the existing entry is not a
        // directory.
        if (create && ::mkdirat(current->fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
            return fail(IoError::from_errno());
        }
        const int fd = open_beneath(current->fd, name, O_RDONLY | O_DIRECTORY, 0);
        if (fd < 0) {
            return fail(open_error(current->fd, name, path));
        }
        // Replacing the pointer closes the intermediate directory, but not the starting one, which
        // handle_ still holds.
        current = std::make_shared<const Handle>(fd);
    }
    return Folder(std::move(path), std::move(current));
}

// Unlike folder with create set, an existing entry is an error (EEXIST), so success means that
// this call made a folder.
Result<Folder, IoError> Folder::create_folder(const std::filesystem::path& name,
                                              bool owner_only) const {
    if (auto plain = plain_name(name); !plain) {
        return fail(std::move(plain).error());
    }
    if (::mkdirat(handle_->fd, name.c_str(), owner_only ? 0700 : 0755) != 0) {
        return fail(IoError::from_errno());
    }
    const int fd = open_beneath(handle_->fd, name, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) {
        return fail(open_error(handle_->fd, name, path_ / name));
    }
    return Folder(path_ / name, std::make_shared<const Handle>(fd));
}

Result<File, IoError> Folder::open_read(const std::filesystem::path& name) const {
    if (auto plain = plain_name(name); !plain) {
        return fail(std::move(plain).error());
    }
    const int fd = open_beneath(handle_->fd, name, O_RDONLY, 0);
    if (fd < 0) {
        return fail(open_error(handle_->fd, name, path_ / name));
    }
    return File(fd);
}

Result<File, IoError> Folder::create(const std::filesystem::path& name, bool executable) const {
    if (auto plain = plain_name(name); !plain) {
        return fail(std::move(plain).error());
    }
    const mode_t mode = executable ? 0755 : 0644;
    const int fd = open_beneath(handle_->fd, name, O_WRONLY | O_CREAT, mode);
    if (fd < 0) {
        return fail(open_error(handle_->fd, name, path_ / name));
    }
    File file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return fail(IoError::from_errno());
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(IoError::from_os(EISDIR));
    }
    // A second hard link means the same content is reachable under another name, which truncating
    // would wipe as well.
    if (info.st_nlink > 1) {
        return fail(refused_link(path_ / name));
    }
    // Truncated only now: a file that is refused keeps its content. The mode is
    // set whatever the umask, so that a program stays executable.
    if (::ftruncate(fd, 0) != 0 || (executable && ::fchmod(fd, mode) != 0)) {
        return fail(IoError::from_errno());
    }
    return file;
}

// O_EXCL makes an existing name fail with EEXIST, a link included, so the caller gets a file this
// call created. Read access lets it be read back after a rewind.
Result<File, IoError> Folder::create_new(const std::filesystem::path& name, bool owner_only) const {
    if (auto plain = plain_name(name); !plain) {
        return fail(std::move(plain).error());
    }
    const int fd =
        open_beneath(handle_->fd, name, O_RDWR | O_CREAT | O_EXCL, owner_only ? 0600 : 0644);
    if (fd < 0) {
        return fail(open_error(handle_->fd, name, path_ / name));
    }
    return File(fd);
}

// O_APPEND moves to the end before each write, so writers sharing the file do not overwrite each
// other's data.
Result<File, IoError> Folder::open_append(const std::filesystem::path& name) const {
    if (auto plain = plain_name(name); !plain) {
        return fail(std::move(plain).error());
    }
    const int fd = open_beneath(handle_->fd, name, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) {
        return fail(open_error(handle_->fd, name, path_ / name));
    }
    return File(fd);
}

// A missing entry passes; AT_SYMLINK_NOFOLLOW looks at the link rather than at what it points to.
Result<void, IoError> Folder::refuse_link(const std::filesystem::path& name) const {
    if (auto plain = plain_name(name); !plain) {
        return plain;
    }
    struct stat info {};
    if (::fstatat(handle_->fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return fail(IoError::from_errno());
    }
    if (S_ISLNK(info.st_mode)) {
        return fail(refused_link(path_ / name));
    }
    return {};
}

// Both names lie in this folder. An existing file at the new name is replaced in one step, so
// readers see either the old or the new one.
Result<void, IoError> Folder::rename(const std::filesystem::path& from,
                                     const std::filesystem::path& to) const {
    if (auto plain = check_plain_names(from, to); !plain) {
        return plain;
    }
    if (::renameat(handle_->fd, from.c_str(), handle_->fd, to.c_str()) != 0) {
        return fail(IoError::from_errno());
    }
    return {};
}

Result<void, IoError> Folder::remove(const std::filesystem::path& name) const {
    if (auto plain = plain_name(name); !plain) {
        return plain;
    }
    if (::unlinkat(handle_->fd, name.c_str(), 0) != 0) {
        return fail(IoError::from_errno());
    }
    return {};
}

// Flushes the directory's entries: after a rename or create, syncing the file alone need not make
// its name last through a crash.
Result<void, IoError> Folder::sync() const {
    if (::fsync(handle_->fd) != 0) {
        return fail(IoError::from_errno());
    }
    return {};
}

std::intptr_t Folder::native_handle() const noexcept {
    return handle_->fd;
}

Result<void, IoError> set_file_mode(File& file, FileMode mode) {
    if (mode == FileMode::Standard) {
        return {};
    }
    // Set whatever the umask: a launcher has to stay executable.
    if (::fchmod(fd_of(file.native_handle()), mode == FileMode::Executable ? 0755 : 0600) != 0) {
        return fail(IoError::from_errno());
    }
    return {};
}

Result<File, IoError> File::open_read(const std::filesystem::path& path) {
    auto fd = open_fd(path, O_RDONLY, 0);
    if (!fd) {
        return fail(std::move(fd).error());
    }
    return File(*fd);
}

Result<File, IoError> File::open_regular(const std::filesystem::path& path) {
    // Non-blocking: opening a pipe for reading would wait for a writer; a
    // regular file reads the same either way.
    auto fd = open_fd(path, O_RDONLY | O_NONBLOCK, 0);
    if (!fd) {
        return fail(std::move(fd).error());
    }
    File file(*fd);
    struct stat info {};
    if (::fstat(*fd, &info) != 0) {
        return fail(IoError::from_errno());
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(IoError::from_os(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
    }
    return file;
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

// Storing -1 in the same step makes a second release, or one after close, do nothing.
void File::release() noexcept {
    if (handle_ >= 0) {
        ::close(fd_of(std::exchange(handle_, -1)));
    }
}

// 0 means end of file, or an empty buffer. Fewer bytes than asked for is normal, so a caller that
// needs them all has to loop.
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

// pread leaves the file position alone, so it does not disturb read.
Result<std::size_t, IoError> File::read_at(std::uint64_t offset, std::span<char> buffer) {
    for (;;) {
        const ssize_t n =
            ::pread(fd_of(handle_), buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return fail(IoError::from_errno());
        }
    }
}

// write may take only part: of 10 bytes it may accept 4, and the loop goes on with the other 6.
// After an error some of the data may already be in the file.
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

Result<void, IoError> File::rewind() {
    if (::lseek(fd_of(handle_), 0, SEEK_SET) != 0) {
        return fail(IoError::from_errno());
    }
    return {};
}

// The handle is cleared before the result is known, so release does not close a number that may
// have been reused. Errors are passed on since some file systems report failed writes only here.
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

// Device and inode together name a file: two paths with equal ids are the same file, be it through
// hard links or through symbolic links, which stat follows.
std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace mirvak::platform
