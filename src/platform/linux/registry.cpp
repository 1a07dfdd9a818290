// The registry as files: each key is a folder under
// <per-user data>/com.mirvak-vpn.app/registry/<hive>/, and its values are one JSON
// object in the file "values.json" inside it, in the order of their first writing.
// Every write replaces that file whole under a lock on the key's folder, so that
// concurrent writers and crashes never leave a torn or merged file behind.

#include "platform/registry.hpp"

#include <sys/file.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/ascii.hpp"
#include "platform/file.hpp"
#include "platform/known_folders.hpp"

namespace mirvak::platform {

struct RegistryKey::Handle {
    Folder folder;
};

void RegistryKey::Close::operator()(Handle* handle) const noexcept {
    delete handle;
}

namespace {

namespace fs = std::filesystem;
using Values = nlohmann::ordered_json;

constexpr const char* kValuesFile = "values.json";

std::string_view hive_folder(RegistryHive hive) {
    switch (hive) {
        case RegistryHive::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
        case RegistryHive::CurrentUser:
            return "HKEY_CURRENT_USER";
    }
    return "HKEY_LOCAL_MACHINE";
}

Result<fs::path, IoError> hive_root(RegistryHive hive) {
    auto data = local_app_data();
    if (!data) {
        return fail(IoError::other(data.error().display()));
    }
    return *data / "com.mirvak-vpn.app" / "registry" / hive_folder(hive);
}

// The key's folder below the hive root; a part that would leave it (empty, ".", "..",
// a "/" or a NUL) is refused as the registry refuses a malformed name.
Result<fs::path, IoError> key_folder(const fs::path& root, std::string_view subkey) {
    fs::path folder = root;
    std::size_t start = 0;
    for (;;) {
        const auto end = subkey.find('\\', start);
        const auto part = subkey.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty() || part == "." || part == ".." ||
            part.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
            return fail(IoError::from_os(EINVAL));
        }
        folder /= part;
        if (end == std::string_view::npos) {
            return folder;
        }
        start = end + 1;
    }
}

// Holds flock on the key's folder for one read or read-modify-write.
class FolderLock {
public:
    FolderLock(int fd, int operation) : fd_(fd) {
        while ((ok_ = ::flock(fd_, operation) == 0) == false && errno == EINTR) {
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() {
        if (ok_) {
            ::flock(fd_, LOCK_UN);
        }
    }
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
};

Result<Values, IoError> read_values(const Folder& folder) {
    auto file = folder.open_read(kValuesFile);
    if (!file) {
        if (file.error().os_code() == ENOENT) {
            return Values::object();
        }
        return fail(std::move(file).error());
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        auto n = file->read(buffer);
        if (!n) {
            return fail(std::move(n).error());
        }
        if (*n == 0) {
            break;
        }
        text.append(buffer, *n);
    }
    auto values = Values::parse(text, nullptr, false);
    // Never overwrite what cannot be read: the values of other writers would be lost.
    if (values.is_discarded() || !values.is_object()) {
        return fail(IoError::other("registry values file is damaged"));
    }
    return values;
}

}  // namespace

Result<RegistryKey, IoError> create_registry_key(RegistryHive hive, std::string_view subkey) {
    auto root = hive_root(hive);
    if (!root) {
        return fail(std::move(root).error());
    }
    auto folder = key_folder(*root, subkey);
    if (!folder) {
        return fail(std::move(folder).error());
    }
    auto held = Folder::open_or_create(*folder);
    if (!held) {
        return fail(std::move(held).error());
    }
    return RegistryKey(RegistryKey::HandlePtr(new RegistryKey::Handle{*std::move(held)}));
}

Result<void, IoError> set_registry_string(RegistryKey& key, std::string_view name,
                                          std::string_view data) {
    if (!key.is_open()) {
        return fail(IoError::from_os(EBADF));
    }
    const Folder& folder = key.handle()->folder;
    FolderLock lock(static_cast<int>(folder.native_handle()), LOCK_EX);
    if (!lock.ok()) {
        return fail(IoError::from_errno());
    }
    auto values = read_values(folder);
    if (!values) {
        return fail(std::move(values).error());
    }
    std::string stored_name(name);
    for (const auto& [existing, ignored] : values->items()) {
        if (ascii_iequal(existing, name)) {
            stored_name = existing;
            break;
        }
    }
    (*values)[stored_name] = std::string(data);
    const auto text = values->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return folder.replace_contents(kValuesFile, text, FileMode::OwnerOnly);
}

Result<std::vector<RegistryValue>, IoError> read_registry_strings(const RegistryKey& key) {
    if (!key.is_open()) {
        return fail(IoError::from_os(EBADF));
    }
    const Folder& folder = key.handle()->folder;
    FolderLock lock(static_cast<int>(folder.native_handle()), LOCK_SH);
    if (!lock.ok()) {
        return fail(IoError::from_errno());
    }
    auto values = read_values(folder);
    if (!values) {
        return fail(std::move(values).error());
    }
    std::vector<RegistryValue> strings;
    for (const auto& [name, data] : values->items()) {
        if (data.is_string()) {
            strings.push_back({name, data.get<std::string>()});
        }
    }
    return strings;
}

}  // namespace mirvak::platform
