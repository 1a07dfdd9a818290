// The parts of the file layer written once over the per-system calls.
#include "platform/file.hpp"

#include <fmt/format.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_internal.hpp"
#include "platform/path_text.hpp"

namespace mirvak::platform {

// The source is left with -1, the field's default, so the handle has a single owner after the
// move.
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
    // Moving a file onto itself would otherwise release the very handle it is meant to keep.
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

File::~File() {
    release();
}

IoError refused_link(const std::filesystem::path& where) {
    return IoError::other(fmt::format(
        "refused {}: it is a link, which could lead outside the folder; nothing was written",
        path_text_lossy(where)));
}

// Scans the name in the system's own characters, so a name that is not valid Unicode is judged
// without a conversion that could fail. "a..b" passes, while "..", "a/b" and the empty name are
// refused.
Result<void, IoError> plain_name(const std::filesystem::path& name) {
    const auto& text = name.native();
    bool separator = false;
    for (const auto c : text) {
#ifdef _WIN32
        // A colon can introduce a drive or a stream of another file, and a zero character would
        // cut the name short in calls that take zero-terminated text.
        separator = separator || c == L'/' || c == L'\\' || c == L':' || c == 0;
#else
        separator = separator || c == '/' || c == 0;
#endif
    }
    if (text.empty() || name == "." || name == ".." || separator) {
        return fail(IoError::other(
            fmt::format("refused the name '{}': not a plain name", path_text_lossy(name))));
    }
    return {};
}

Result<void, IoError> check_plain_names(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
    if (auto plain = plain_name(from); !plain) {
        return plain;
    }
    return plain_name(to);
}

Result<std::vector<std::filesystem::path>, IoError> plain_names(
    const std::filesystem::path& relative) {
    // Broader than asking whether the path is absolute: on Windows "C:x" has a root name but no
    // root directory, and it must not pass as relative.
    if (relative.has_root_path()) {
        return fail(IoError::other(
            fmt::format("refused '{}': not a relative path", path_text_lossy(relative))));
    }
    std::vector<std::filesystem::path> names;
    for (const auto& name : relative) {
        // A trailing separator yields an empty last step, so "a/./b/" becomes the two names "a"
        // and "b". An empty path gives an empty list, not an error.
        if (name.empty() || name == ".") {
            continue;
        }
        // This is where ".." is caught; "a/../b" is refused too, although it would end up inside
        // the folder.
        if (auto plain = plain_name(name); !plain) {
            return fail(std::move(plain).error());
        }
        names.push_back(name);
    }
    return names;
}

Result<Folder, IoError> Folder::open_or_create(const std::filesystem::path& path) {
    std::error_code error;
    // Folders that already exist are no error here, so calling this again simply opens the folder.
    std::filesystem::create_directories(path, error);
    if (error) {
        return fail(IoError::from_error_code(error));
    }
    return open(path);
}

Result<File, IoError> open_append(const std::filesystem::path& path) {
    // A bare name such as "x.log" has no parent path, and stands for a file in the current folder.
    auto folder =
        Folder::open(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    if (!folder) {
        return fail(std::move(folder).error());
    }
    return folder->open_append(path.filename());
}

Result<void, IoError> copy_contents(File& from, File& to) {
    // 64 KiB (1 << 16 bytes), kept on the heap rather than on the thread's stack.
    std::vector<char> buffer(1 << 16);
    for (;;) {
        auto n = from.read(buffer);
        if (!n) {
            return fail(std::move(n).error());
        }
        if (*n == 0) {
            return {};
        }
        // Only the first *n bytes belong to this read; the rest of the buffer may be left from an
        // earlier one. A failure midway leaves what was already copied in `to`.
        if (auto written = to.write_all(std::string_view(buffer.data(), *n)); !written) {
            return written;
        }
    }
}

namespace {

// ".name.tmp-", in the system's own characters so that any name fits.
std::filesystem::path::string_type temporary_prefix(const std::filesystem::path& name) {
    // For "a.json" this gives ".a.json.tmp-". replace_contents and remove_leftover_temporaries
    // both build on it, so a change here must suit both.
    std::filesystem::path prefix(".");
    prefix += name;
    prefix += ".tmp-";
    return prefix.native();
}

}  // namespace

Result<void, IoError> Folder::replace_contents(const std::filesystem::path& name,
                                               std::string_view data, FileMode mode) const {
    if (auto plain = plain_name(name); !plain) {
        return plain;
    }
    // Hidden beside the file, and random: a name a killed write left behind
    // is never met again.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::filesystem::path temporary;
    // Starts out as a failure so that the loop below runs; the text is replaced by the first
    // attempt's outcome.
    Result<File, IoError> file = fail(IoError::other("no free temporary name"));
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        temporary = temporary_prefix(name);
        temporary += fmt::format("{:016x}", generator());
        // Owner-only access is asked for at creation, not just set afterwards, so other users get
        // no moment in which to open the file.
        file = create_new(temporary, mode == FileMode::OwnerOnly);
        std::error_code ignored;
        // Another random name helps only if this one was taken. An error with a system code while
        // nothing exists at the name, such as a full disk, would come back on each of the 16
        // attempts.
        if (!file && file.error().os_code() != std::nullopt &&
            !std::filesystem::exists(path_ / temporary, ignored)) {
            return fail(std::move(file).error());  // not a taken name: give up at once
        }
    }
    if (!file) {
        return fail(std::move(file).error());
    }
    // The file is closed when this returns, whatever happened: Windows removes
    // no file that is still open.
    const auto write_out = [data, mode](File out) -> Result<void, IoError> {
        // The mode is settled before the first byte is written, so the content is never there
        // under the wrong access.
        if (auto set = set_file_mode(out, mode); !set) {
            return set;
        }
        if (auto written = out.write_all(data); !written) {
            return written;
        }
        // The data must reach the device before the rename; otherwise a crash could leave the new
        // name on a file whose content was never stored.
        if (auto synced = out.sync(); !synced) {
            return synced;
        }
        return out.close();
    };
    auto finished = write_out(std::move(*file));
    // The old file stays untouched until the new one has been written, synced and closed without
    // error.
    if (finished) {
        finished = rename(temporary, name);
    }
    // Covers a failed rename as well as a failed write, and reports the first error rather than
    // the outcome of the clean-up.
    if (!finished) {
        (void)remove(temporary);
        return finished;
    }
    // The new content is in place already; a folder that cannot be flushed
    // only leaves the rename to the system's own write-back.
    (void)sync();
    return {};
}

void Folder::remove_leftover_temporaries(const std::filesystem::path& name) const {
    const auto prefix = temporary_prefix(name);
    std::error_code error;
    // Names are gathered first and removed after the walk, so the folder does not change under the
    // iterator. If the walk fails partway, those found so far are still removed.
    std::vector<std::filesystem::path> leftovers;
    for (std::filesystem::directory_iterator it(path_, error), end; !error && it != end;
         it.increment(error)) {
        const auto leftover = it->path().filename();
        if (leftover.native().starts_with(prefix)) {
            leftovers.push_back(leftover);
        }
    }
    for (const auto& leftover : leftovers) {
        (void)remove(leftover);
    }
}

Result<void, IoError> replace_file_contents(const std::filesystem::path& path,
                                            std::string_view data, FileMode mode) {
    auto folder =
        Folder::open(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    if (!folder) {
        return fail(std::move(folder).error());
    }
    // A path that ends in a separator has an empty file name, which replace_contents refuses.
    return folder->replace_contents(path.filename(), data, mode);
}

}  // namespace mirvak::platform
