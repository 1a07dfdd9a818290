/*
 * Replaces a file by writing a temporary one in the same folder and renaming it into place.
 * replace_file opens the folder and hands its descriptor to replace_file_at, which does every
 * later step relative to it. Errors travel through errno until an IoError is made from it, so
 * nothing may disturb errno in between. The temporaries share a name prefix, by which
 * remove_temporaries finds the ones left behind.
 */
#include "platform/linux/atomic_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace mirvak::platform::linux_fs {

namespace {

// Owns one descriptor; a negative one stands for a failed open and is not closed. close() clears
// fd_ first, so the destructor cannot close the same number again after another thread has been
// given it.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    // Closes now and reports the close's own error, which can be a failed write-back.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// On false, errno holds the reason, which give_up in replace_file_at reads. A write of 0 bytes
// sets no errno, so EIO is put there.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// For "a.conf" this gives ".a.conf.tmp-". remove_temporaries matches on it, so a temporary named
// any other way would never be cleaned up.
std::string temporary_prefix(std::string_view name) {
    return "." + std::string(name) + ".tmp-";
}

// Pid and counter alone repeat in a later process, and a killed write leaves
// its file behind: the random part keeps a new name from meeting an old one.
std::string temporary_name(std::string_view name) {
    static std::atomic<unsigned> counter{0};
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) {
        random = static_cast<std::uint64_t>(::time(nullptr)) ^ reinterpret_cast<std::uintptr_t>(&random);
    }
    // 16 hex digits and the closing NUL.
    char tail[17];
    std::snprintf(tail, sizeof tail, "%016llx", static_cast<unsigned long long>(random));
    return temporary_prefix(name) + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + tail;
}

}  // namespace

Result<void, IoError> replace_file_at(int dir_fd, std::string_view name, std::string_view data,
                                      mode_t mode) {
    std::string temp;
    int fd = -1;
    // O_EXCL refuses a name that already exists, and only that refusal leads to another name, up
    // to four in all. Any other error would come back for each name.
    for (int tries = 0; fd < 0 && tries < 4; ++tries) {
        temp = temporary_name(name);
        fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    Fd file(fd);
    if (file.get() < 0) {
        return fail(IoError::from_errno());
    }
    const auto give_up = [&] {
        // Taken before the unlink, which may set errno itself.
        const IoError error = IoError::from_errno();
        ::unlinkat(dir_fd, temp.c_str(), 0);
        return fail(error);
    };
    // The umask must not take bits away: a launcher has to stay executable.
    if (::fchmod(file.get(), mode) != 0 || !write_all(file.get(), data) ||
        ::fsync(file.get()) != 0 || !file.close()) {
        return give_up();
    }
    // The data is flushed and the file closed by now, so the final name never points to content
    // still waiting to be written. The string copy supplies the closing NUL that a string_view
    // need not have.
    if (::renameat(dir_fd, temp.c_str(), dir_fd, std::string(name).c_str()) != 0) {
        return give_up();
    }
    // The rename itself becomes durable with the folder.
    ::fsync(dir_fd);
    return {};
}

Result<void, IoError> replace_file(const std::filesystem::path& path, std::string_view data,
                                   mode_t mode) {
    // A bare file name has no parent path, and opening an empty path would fail; "." is the folder
    // meant.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        return fail(IoError::from_errno());
    }
    return replace_file_at(dir.get(), path.filename().string(), data, mode);
}

void remove_temporaries(const std::filesystem::path& path) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string prefix = temporary_prefix(path.filename().string());
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::string_view(entry->d_name).starts_with(prefix)) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

}  // namespace mirvak::platform::linux_fs
