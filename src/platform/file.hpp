#pragma once
// Files as the program reads and writes them, one owner per open file: opened
// read-only (others may go on reading, writing and deleting it), created or
// truncated for writing, or created new (never an existing file). Paths are
// wide on Windows, bytes on Linux. Every failure carries the system's error.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "core/result.hpp"

namespace mirvak::platform {

class File {
public:
    // Read-only; on Windows shared for reading, writing and deletion.
    static Result<File, IoError> open_read(const std::filesystem::path& path);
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
    // Every byte, retrying partial writes; a write that takes no byte is an error.
    Result<void, IoError> write_all(std::string_view data);
    // Hands everything written to the storage device.
    Result<void, IoError> sync();
    Result<std::uint64_t, IoError> size();
    // Gives the file up now and reports what closing found (a failed write-back).
    Result<void, IoError> close();

private:
    explicit File(std::intptr_t handle) : handle_(handle) {}
    void release() noexcept;
    std::intptr_t handle_ = -1;
};

// Replaces `to` with `from` in one step (both in one folder or volume).
Result<void, IoError> rename_file(const std::filesystem::path& from,
                                  const std::filesystem::path& to);
Result<void, IoError> remove_file(const std::filesystem::path& path);

// Writes `data` to a fresh file beside `path`, hands it to the device and renames
// it over `path`: readers see the old content or the new, never a mix.
Result<void, IoError> replace_file_contents(const std::filesystem::path& path,
                                            std::string_view data);

// What names one file or folder however it is reached (links followed), or
// nothing when it cannot be read.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend auto operator<=>(const FileId&, const FileId&) = default;
};
std::optional<FileId> file_id(const std::filesystem::path& path);

}  // namespace mirvak::platform
