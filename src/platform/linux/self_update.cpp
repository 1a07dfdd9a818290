#include "platform/self_update.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file.hpp"

extern char** environ;

namespace mirvak::platform {

namespace {

Result<void, IoError> copy_into(File& from, const Folder& folder, const std::filesystem::path& name,
                                mode_t mode) {
    if (auto rewound = from.rewind(); !rewound) {
        return rewound;
    }
    auto out = folder.create_new(name);
    if (!out) {
        return fail(std::move(out).error());
    }
    if (auto copied = copy_contents(from, *out); !copied) {
        return copied;
    }
    // Not through the umask: the program must stay executable.
    if (::fchmod(static_cast<int>(out->native_handle()), mode) != 0) {
        return fail(IoError::from_errno());
    }
    if (auto synced = out->sync(); !synced) {
        return synced;
    }
    return out->close();
}

}  // namespace

Result<void, IoError> replace_executable(const std::filesystem::path& executable, File& new_file) {
    struct stat old_info {};
    const mode_t mode =
        ::stat(executable.c_str(), &old_info) == 0 ? (old_info.st_mode & 07777) : 0755;
    auto folder = Folder::open(executable.parent_path());
    if (!folder) {
        return fail(std::move(folder).error());
    }
    // The copy lies beside the executable so that the rename is atomic: a
    // running program keeps its old file open until it ends.
    const std::filesystem::path name = executable.filename();
    std::filesystem::path staged = name;
    staged += fmt::format(".new-{}", ::getpid());
    (void)folder->remove(staged);
    if (auto copied = copy_into(new_file, *folder, staged, mode | 0500); !copied) {
        (void)folder->remove(staged);
        return copied;
    }
    if (auto renamed = folder->rename(staged, name); !renamed) {
        (void)folder->remove(staged);
        return renamed;
    }
    return {};
}

Result<void, IoError> start_after_exit(const std::filesystem::path& program) {
    if (::access(program.c_str(), X_OK) != 0) {
        return fail(IoError::from_errno());
    }
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls are allowed in a threaded program.
    const std::string path = program.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const pid_t parent = ::getpid();

    const pid_t child = ::fork();
    if (child < 0) {
        return fail(IoError::from_errno());
    }
    if (child == 0) {
        // Files this process holds open (the single-instance guard's among
        // them) must stay open neither in the waiting child nor in the new instance.
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        ::setsid();
        // Wait for this process to end: the child is then handed to another parent.
        const struct timespec pause = {0, 20'000'000};
        while (::getppid() == parent) {
            ::nanosleep(&pause, nullptr);
        }
        ::execve(path.c_str(), argv, environ);
        ::_exit(127);
    }
    return {};
}

void finish_restart() {}

}  // namespace mirvak::platform
