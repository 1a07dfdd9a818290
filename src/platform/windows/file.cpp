/*
 * Opens, reads, writes, renames and removes files through Win32 handles, either by full path or by
 * a plain name inside an open Folder. Folder methods that take a name first check that it is
 * plain, then join it to the folder's path, and refuse a reparse point there when they open
 * something. A Folder shares ownership of its handle and of those above it. System failures come
 * back as an IoError made from GetLastError, which must be read before another system call
 * replaces it.
 */
#include "platform/file.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/file_internal.hpp"

namespace mirvak::platform {

namespace {

// How long a rename waits for others to let go of the file it replaces.
constexpr ULONGLONG kRenameRetryMs = 1000;

HANDLE as_handle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

IoError last_error() {
    return IoError::from_os(static_cast<int>(::GetLastError()));
}

Result<std::intptr_t, IoError> open_handle(const std::filesystem::path& path, DWORD access,
                                           DWORD share, DWORD disposition) {
    HANDLE file = ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail(last_error());
    }
    return reinterpret_cast<std::intptr_t>(file);
}

// Whether what the handle (opened without following reparse points) names is
// one. Wine shows a link to a folder only in the name's attributes; the handle
// held meanwhile keeps the name from being changed.
bool is_reparse_point(HANDLE handle, const std::filesystem::path& path) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return true;
    }
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, so without the first test a failed query would
    // count as a link.
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A folder held open without sharing it for deletion: while it is held, nobody
// can rename or remove it and put a link in its place.
Result<HANDLE, IoError> hold_folder(const std::filesystem::path& path, bool refuse_links) {
    // Backup semantics are needed to open a folder at all. With refuse_links a link is opened as
    // itself, so the next check can see it; without, the open goes through to its target.
    HANDLE handle = ::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (refuse_links ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail(last_error());
    }
    // Checked before the folder test, which a link to a folder would pass: it carries the
    // directory attribute too.
    if (refuse_links && is_reparse_point(handle, path)) {
        ::CloseHandle(handle);
        return fail(refused_link(path));
    }
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        // Saved before CloseHandle, which may change the last error.
        const IoError error = last_error();
        ::CloseHandle(handle);
        return fail(error);
    }
    // Backup semantics open plain files as well, so the kind is checked here.
    if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::CloseHandle(handle);
        return fail(IoError::from_os(ERROR_DIRECTORY));
    }
    return handle;
}

// A file in a held folder, opened without following a reparse point at its name.
Result<std::intptr_t, IoError> open_in_folder(const std::filesystem::path& path, DWORD access,
                                              DWORD share, DWORD disposition) {
    // The flag opens a link as itself, so its target is not touched before the check below.
    HANDLE file = ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail(last_error());
    }
    if (is_reparse_point(file, path)) {
        ::CloseHandle(file);
        return fail(refused_link(path));
    }
    return reinterpret_cast<std::intptr_t>(file);
}

}  // namespace

// Owns one folder handle and a share of the one above, so a chain of folders stays open as long as
// its deepest member is used. Copying is off because two owners would close the same handle twice.
struct Folder::Handle {
    Handle(HANDLE held, std::shared_ptr<const Handle> above)
        : handle(held), parent(std::move(above)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { ::CloseHandle(handle); }
    HANDLE handle;
    std::shared_ptr<const Handle> parent;
};

// The starting folder may itself be reached through a link; the folders opened below it refuse
// links.
Result<Folder, IoError> Folder::open(const std::filesystem::path& path) {
    auto held = hold_folder(path, false);
    if (!held) {
        return fail(std::move(held).error());
    }
    return Folder(path, std::make_shared<const Handle>(*held, nullptr));
}

// Walks down one name at a time, so a link is refused at each level and not just the last. For
// "a/b" it opens a, then b; b's Handle keeps a's, which keeps this folder's. With create, levels
// already made stay when a later one fails.
Result<Folder, IoError> Folder::folder(const std::filesystem::path& relative, bool create) const {
    auto names = plain_names(relative);
    if (!names) {
        return fail(std::move(names).error());
    }
    std::filesystem::path path = path_;
    std::shared_ptr<const Handle> current = handle_;
    for (const auto& name : *names) {
        path /= name;
        // An existing name is fine here, even a file's: hold_folder then refuses what is not a
        // folder.
        if (create && !::CreateDirectoryW(path.c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS) {
            return fail(last_error());
        }
        auto held = hold_folder(path, true);
        if (!held) {
            return fail(std::move(held).error());
        }
        current = std::make_shared<const Handle>(*held, std::move(current));
    }
    return Folder(std::move(path), std::move(current));
}

// Unlike folder with create, this fails when the name already exists, so success means that this
// call made the folder.
Result<Folder, IoError> Folder::create_folder(const std::filesystem::path& name, bool) const {
    if (auto plain = plain_name(name); !plain) {
        return fail(std::move(plain).error());
    }
    const std::filesystem::path path = path_ / name;
    if (!::CreateDirectoryW(path.c_str(), nullptr)) {
        return fail(last_error());
    }
    auto held = hold_folder(path, true);
    if (!held) {
        return fail(std::move(held).error());
    }
    return Folder(path, std::make_shared<const Handle>(*held, handle_));
}

Result<File, IoError> Folder::open_read(const std::filesystem::path& name) const {
    if (auto plain = plain_name(name); !plain) {
        return fail(std::move(plain).error());
    }
    auto handle =
        open_in_folder(path_ / name, GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!handle) {
        return fail(std::move(handle).error());
    }
    return File(*handle);
}

// Opens or makes the file and empties it only after the checks. SetEndOfFile cuts at the file
// position, which is 0 in a fresh handle.
Result<File, IoError> Folder::create(const std::filesystem::path& name, bool) const {
    if (auto plain = plain_name(name); !plain) {
        return fail(std::move(plain).error());
    }
    auto handle = open_in_folder(path_ / name, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
    if (!handle) {
        return fail(std::move(handle).error());
    }
    // The File takes the handle before the checks, so the returns below need no CloseHandle.
    File file(*handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(as_handle(*handle), &info)) {
        return fail(last_error());
    }
    // More than one link means that another name reaches the same content, and writing here would
    // change it there too.
    if (info.nNumberOfLinks > 1) {
        return fail(refused_link(path_ / name));
    }
    // Truncated only now: a file that is refused keeps its content.
    if (!::SetEndOfFile(as_handle(*handle))) {
        return fail(last_error());
    }
    return file;
}

// Fails when the name exists, so two callers cannot both get the file. It is readable too, so what
// was written can be read back after a rewind.
Result<File, IoError> Folder::create_new(const std::filesystem::path& name, bool) const {
    if (auto plain = plain_name(name); !plain) {
        return fail(std::move(plain).error());
    }
    // Not shared for writing or deletion: while it is open, the file is ours alone.
    auto handle =
        open_in_folder(path_ / name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
    if (!handle) {
        return fail(std::move(handle).error());
    }
    return File(*handle);
}

// FILE_APPEND_DATA without FILE_WRITE_DATA makes each write land at the end of the file, wherever
// the position is.
Result<File, IoError> Folder::open_append(const std::filesystem::path& name) const {
    if (auto plain = plain_name(name); !plain) {
        return fail(std::move(plain).error());
    }
    // Shared for deletion too, so that the file can be renamed while it is open.
    auto handle =
        open_in_folder(path_ / name, FILE_APPEND_DATA,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS);
    if (!handle) {
        return fail(std::move(handle).error());
    }
    return File(*handle);
}

// Succeeds for a plain file or folder and when nothing has the name; a link or another failure to
// open is an error. The handle is closed before the return, so nothing stays held.
Result<void, IoError> Folder::refuse_link(const std::filesystem::path& name) const {
    if (auto plain = plain_name(name); !plain) {
        return plain;
    }
    const std::filesystem::path path = path_ / name;
    HANDLE handle = ::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return {};
        }
        return fail(IoError::from_os(static_cast<int>(error)));
    }
    const bool link = is_reparse_point(handle, path);
    ::CloseHandle(handle);
    if (link) {
        return fail(refused_link(path));
    }
    return {};
}

Result<void, IoError> Folder::rename(const std::filesystem::path& from,
                                     const std::filesystem::path& to) const {
    if (auto plain = check_plain_names(from, to); !plain) {
        return plain;
    }
    return rename_file(path_ / from, path_ / to);
}

// DeleteFileW removes a link itself, not its target, and refuses folders.
Result<void, IoError> Folder::remove(const std::filesystem::path& name) const {
    if (auto plain = plain_name(name); !plain) {
        return plain;
    }
    return remove_file(path_ / name);
}

// MoveFileExW writes a rename through before it returns, and removals are
// logged by the file system: a folder has nothing left to hand to the device.
Result<void, IoError> Folder::sync() const {
    return {};
}

// The handle stays the Folder's, so the caller must not close it.
std::intptr_t Folder::native_handle() const noexcept {
    return reinterpret_cast<std::intptr_t>(handle_->handle);
}

Result<void, IoError> set_file_mode(File&, FileMode) {
    return {};
}

Result<File, IoError> File::open_read(const std::filesystem::path& path) {
    // Another program may keep writing or even delete the file while it is read.
    auto handle = open_handle(
        path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!handle) {
        return fail(std::move(handle).error());
    }
    return File(*handle);
}

// The type is asked of the open handle, so it is about the same object that is then read. Pipes
// and consoles are not FILE_TYPE_DISK and are refused.
Result<File, IoError> File::open_regular(const std::filesystem::path& path) {
    // Without backup semantics a folder does not open at all.
    auto file = open_read(path);
    if (!file) {
        return file;
    }
    if (::GetFileType(as_handle(file->handle_)) != FILE_TYPE_DISK) {
        return fail(IoError::from_os(ERROR_INVALID_FUNCTION));
    }
    return file;
}

// CREATE_ALWAYS empties an existing file at once and follows a link, while Folder::create checks
// before it empties.
Result<File, IoError> File::create(const std::filesystem::path& path) {
    auto handle = open_handle(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    if (!handle) {
        return fail(std::move(handle).error());
    }
    return File(*handle);
}

Result<File, IoError> File::create_new(const std::filesystem::path& path, bool) {
    auto handle = open_handle(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
    if (!handle) {
        return fail(std::move(handle).error());
    }
    return File(*handle);
}

// A second call does nothing: handle_ becomes -1 before the close, and -1 means that nothing is
// held.
void File::release() noexcept {
    if (handle_ != -1) {
        ::CloseHandle(as_handle(std::exchange(handle_, -1)));
    }
}

// Reads at the current position and moves it on. Fewer bytes than asked may come; 0 for a
// non-empty buffer means the end of the file.
Result<std::size_t, IoError> File::read(std::span<char> buffer) {
    DWORD got = 0;
    // Capped because the length is a DWORD: a 4 GiB buffer would be cut to 0 and look like the end
    // of the file.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1U << 30));
    if (!::ReadFile(as_handle(handle_), buffer.data(), want, &got, nullptr)) {
        return fail(last_error());
    }
    return static_cast<std::size_t>(got);
}

// Starts at the offset in OVERLAPPED instead of the file position. The handle is synchronous, so
// the call waits and moves the position too: a later read goes on from there.
Result<std::size_t, IoError> File::read_at(std::uint64_t offset, std::span<char> buffer) {
    OVERLAPPED at{};
    // An offset of 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1U << 30));
    if (!::ReadFile(as_handle(handle_), buffer.data(), want, &got, &at)) {
        // With OVERLAPPED, a read past the end fails with this error; it is turned into the 0 that
        // read gives there.
        if (::GetLastError() == ERROR_HANDLE_EOF) {
            return std::size_t{0};
        }
        return fail(last_error());
    }
    return static_cast<std::size_t>(got);
}

// Writes until nothing is left, at most 1 GiB at a time. After a failure, part of the data may
// already be in the file.
Result<void, IoError> File::write_all(std::string_view data) {
    while (!data.empty()) {
        DWORD written = 0;
        const auto want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1U << 30));
        if (!::WriteFile(as_handle(handle_), data.data(), want, &written, nullptr)) {
            return fail(last_error());
        }
        // Without this, a write that takes nothing would be repeated forever.
        if (written == 0) {
            return fail(IoError::other("failed to write whole buffer"));
        }
        data.remove_prefix(written);
    }
    return {};
}

Result<void, IoError> File::sync() {
    if (!::FlushFileBuffers(as_handle(handle_))) {
        return fail(last_error());
    }
    return {};
}

Result<std::uint64_t, IoError> File::size() {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(as_handle(handle_), &size)) {
        return fail(last_error());
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

Result<void, IoError> File::rewind() {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(as_handle(handle_), start, nullptr, FILE_BEGIN)) {
        return fail(last_error());
    }
    return {};
}

// Reports a failed close, which release does not. handle_ is cleared first, so a later release
// does not close the handle again even after a failure.
Result<void, IoError> File::close() {
    if (!::CloseHandle(as_handle(std::exchange(handle_, -1)))) {
        return fail(last_error());
    }
    return {};
}

Result<void, IoError> rename_file(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    // A file that another process holds open without sharing it for deletion
    // (Wine: that is open at all) cannot be replaced. Virus scanners, indexers
    // and editors hold files for moments, so the rename is tried again for a
    // short while before its failure counts.
    const ULONGLONG deadline = ::GetTickCount64() + kRenameRetryMs;
    // Pauses run 1, 2, 4 and so on up to 64 ms, then stay there. The deadline is tested only after
    // a failed try, so at least one try is made and the last pause can run past it.
    for (DWORD pause = 1;; pause = std::min<DWORD>(pause * 2, 64)) {
        if (::MoveFileExW(from.c_str(), to.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return {};
        }
        const DWORD error = ::GetLastError();
        const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                          error == ERROR_LOCK_VIOLATION;
        // Other errors, such as a missing source, return at once. Access denied can also have a
        // lasting cause, which then costs the full wait.
        if (!held || ::GetTickCount64() >= deadline) {
            return fail(IoError::from_os(static_cast<int>(error)));
        }
        ::Sleep(pause);
    }
}

Result<void, IoError> remove_file(const std::filesystem::path& path) {
    if (!::DeleteFileW(path.c_str())) {
        return fail(last_error());
    }
    return {};
}

// Identifies a file by volume and index, so two paths can be compared whatever their spelling.
// Nothing comes back when the path cannot be opened or queried.
std::optional<FileId> file_id(const std::filesystem::path& path) {
    // Folders open only with backup semantics; links are followed by the open.
    HANDLE handle =
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (!ok) {
        return std::nullopt;
    }
    // Widened before the shift, which a 32-bit value could not take: high 1 and low 2 make
    // 0x100000002.
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace mirvak::platform
