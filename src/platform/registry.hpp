#pragma once
// The system registry, as far as the program writes it: create or open a key, set
// string values under it, close it. Windows calls the registry; Linux keeps the same
// data in small files under the per-user data folder, one folder per key.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"

namespace mirvak::platform {

enum class RegistryHive { LocalMachine, CurrentUser };

// An open key; the handle's content belongs to the platform layer. Dropping a key
// that is still open closes it.
class RegistryKey {
public:
    struct Handle;
    // Closes the key and frees its handle; each system defines it.
    struct Close {
        void operator()(Handle* handle) const noexcept;
    };
    using HandlePtr = std::unique_ptr<Handle, Close>;

    RegistryKey() = default;
    explicit RegistryKey(HandlePtr handle) : handle_(std::move(handle)) {}

    bool is_open() const { return handle_ != nullptr; }
    Handle* handle() const { return handle_.get(); }

private:
    friend void close_registry_key(RegistryKey& key);
    HandlePtr handle_;
};

struct RegistryValue {
    std::string name;
    std::string data;
    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// Creates the key with any missing parents, or opens it when it exists, with full
// access, non-volatile, default security. `subkey` separates its parts with "\".
Result<RegistryKey, IoError> create_registry_key(RegistryHive hive, std::string_view subkey);

// Writes a string value, replacing a value of that name (names match ignoring ASCII
// letter case, as the registry matches them).
Result<void, IoError> set_registry_string(RegistryKey& key, std::string_view name,
                                          std::string_view data);

// The key's string values: on Linux in the order in which they were first written,
// on Windows in the registry's own order.
Result<std::vector<RegistryValue>, IoError> read_registry_strings(const RegistryKey& key);

// Closes the key; closing a closed key does nothing.
inline void close_registry_key(RegistryKey& key) {
    key.handle_.reset();
}

}  // namespace mirvak::platform
