#pragma once
// Files as the program reads and writes them, one owner per open file: opened
// read-only (others may go on reading, writing and deleting it), created or
// truncated for writing, or created new (never an existing file). Paths are
// wide on Windows, bytes on Linux. Every failure carries the system's error.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "core/result.hpp"

namespace mirvak::platform {

// Who may use a file that replace_contents writes. Standard follows the umask;
// the others are set whatever it is (Linux: 0600 and 0755). Windows files take
// the folder's inherited access either way.
enum class FileMode { Standard, OwnerOnly, Executable };

class File {
public:
    // Read-only; on Windows shared for reading, writing and deletion.
    static Result<File, IoError> open_read(const std::filesystem::path& path);
    // Read-only, and only a regular file: a pipe, device or folder at the name
    // is refused, without waiting for a pipe's writer.
    static Result<File, IoError> open_regular(const std::filesystem::path& path);
    // For writing: created when missing, truncated when present.
    static Result<File, IoError> create(const std::filesystem::path& path);
    // For reading and writing, failing when the name is taken. `owner_only`
    // leaves other users no access (Linux: mode 0600; Windows: the folder's
    // inherited access, which a per-user folder already limits).
    static Result<File, IoError> create_new(const std::filesystem::path& path,
                                            bool owner_only = false);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Up to buffer.size() bytes from the current position; 0 at the end.
    Result<std::size_t, IoError> read(std::span<char> buffer);
    // Up to buffer.size() bytes from `offset`, leaving the current position alone
    // on Linux (Windows moves it); 0 at the end.
    Result<std::size_t, IoError> read_at(std::uint64_t offset, std::span<char> buffer);
    // Every byte, retrying partial writes; a write that takes no byte is an error.
    Result<void, IoError> write_all(std::string_view data);
    // Hands everything written to the storage device.
    Result<void, IoError> sync();
    Result<std::uint64_t, IoError> size();
    // Gives the file up now and reports what closing found (a failed write-back).
    Result<void, IoError> close();
    // Back to the first byte.
    Result<void, IoError> rewind();
    // The system's handle (a descriptor on Linux), for calls that take an open file.
    std::intptr_t native_handle() const noexcept { return handle_; }

private:
    friend class Folder;
    explicit File(std::intptr_t handle) : handle_(handle) {}
    void release() noexcept;
    std::intptr_t handle_ = -1;
};

// A folder held open, beneath which names are resolved without following
// symbolic links, junctions or other reparse points: what the program writes
// there stays there even when others can change what the folder holds. The
// folder itself is reached as its path says (links on the way to it are the
// user's choice). Names given to it are relative and plain: no root, drive or
// "..". A link where a folder or file is looked for is refused with a text
// that says so, and nothing is written.
class Folder {
public:
    static Result<Folder, IoError> open(const std::filesystem::path& path);
    // The same, making the folder (and those above it) first when missing.
    static Result<Folder, IoError> open_or_create(const std::filesystem::path& path);

    // A folder beneath this one, made when missing and `create` is set.
    Result<Folder, IoError> folder(const std::filesystem::path& relative, bool create) const;
    // A folder made new here (failing when the name is taken, by a link too);
    // `owner_only` leaves other users no access (Linux: mode 0700).
    Result<Folder, IoError> create_folder(const std::filesystem::path& name,
                                          bool owner_only = false) const;
    // As File's own, for a name in this folder. `create` also refuses a file
    // with other names (hard links): it would write through to them.
    Result<File, IoError> open_read(const std::filesystem::path& name) const;
    Result<File, IoError> create(const std::filesystem::path& name, bool executable = false) const;
    Result<File, IoError> create_new(const std::filesystem::path& name,
                                     bool owner_only = false) const;
    // Opens for appending, creating the file when missing; never truncates.
    Result<File, IoError> open_append(const std::filesystem::path& name) const;
    // Nothing when `name` is missing here or is no link; else refused_link's error.
    Result<void, IoError> refuse_link(const std::filesystem::path& name) const;
    // Renames within this folder, replacing `to` (a link there is replaced, not followed).
    Result<void, IoError> rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to) const;
    Result<void, IoError> remove(const std::filesystem::path& name) const;
    // Writes `data` to a fresh file here and renames it over `name`: readers
    // see the old content or the new, never a mix, and a crash leaves one of
    // them. A link at `name` is replaced, never written through. On Windows a
    // reader that holds `name` for longer than rename_file waits makes it
    // fail, leaving the old file and no temporary one.
    Result<void, IoError> replace_contents(const std::filesystem::path& name, std::string_view data,
                                           FileMode mode = FileMode::Standard) const;
    // Removes what replace_contents of `name` left here when its process was
    // killed. Only for a file that no other process writes at the time.
    void remove_leftover_temporaries(const std::filesystem::path& name) const;
    // Makes the renames and removals done here survive a crash. Windows: nothing
    // to do, as renames are written through when they are made.
    Result<void, IoError> sync() const;

    const std::filesystem::path& path() const { return path_; }
    // The system's handle (a descriptor on Linux), for calls that take an open folder.
    std::intptr_t native_handle() const noexcept;

    Folder(Folder&&) noexcept = default;
    Folder& operator=(Folder&&) noexcept = default;
    Folder(const Folder&) = default;
    Folder& operator=(const Folder&) = default;
    ~Folder() = default;

private:
    struct Handle;
    Folder(std::filesystem::path path, std::shared_ptr<const Handle> handle)
        : path_(std::move(path)), handle_(std::move(handle)) {}
    std::filesystem::path path_;
    // Shared by copies; on Windows it also holds the folders above it open, so
    // that none of them can be swapped for a link meanwhile.
    std::shared_ptr<const Handle> handle_;
};

// The error for a link met where a folder or file of ours is looked for.
IoError refused_link(const std::filesystem::path& where);

// The file at `path` opened for appending through its folder: a link at its
// name is refused.
Result<File, IoError> open_append(const std::filesystem::path& path);

// Copies what `from` holds from its current position to the end into `to`.
Result<void, IoError> copy_contents(File& from, File& to);

// Replaces `to` with `from` in one step (both in one folder or volume). On
// Windows, while another process holds `to` open without sharing it for
// deletion, it waits up to a second for it to be let go.
Result<void, IoError> rename_file(const std::filesystem::path& from,
                                  const std::filesystem::path& to);
Result<void, IoError> remove_file(const std::filesystem::path& path);

// Folder::replace_contents for a file given by its path.
Result<void, IoError> replace_file_contents(const std::filesystem::path& path,
                                            std::string_view data,
                                            FileMode mode = FileMode::Standard);

// What names one file or folder however it is reached (links followed), or
// nothing when it cannot be read.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend auto operator<=>(const FileId&, const FileId&) = default;
};
std::optional<FileId> file_id(const std::filesystem::path& path);

}  // namespace mirvak::platform
