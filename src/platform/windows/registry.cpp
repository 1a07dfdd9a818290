/*
 * Creates or opens registry keys, writes string values to them and lists the string values they
 * hold. A key is opened once and then owned by a RegistryKey, whose deleter closes it; the read
 * and write functions borrow the raw handle and first check that it is open. Text is UTF-8 for
 * callers and UTF-16 for the system, and system status codes come back as IoError.
 */
#include "platform/registry.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace mirvak::platform {

struct RegistryKey::Handle {
    HKEY key = nullptr;
};

// Closes the system key before freeing the struct that holds it.
void RegistryKey::Close::operator()(Handle* handle) const noexcept {
    RegCloseKey(handle->key);
    delete handle;
}

namespace {

HKEY hive_key(RegistryHive hive) {
    switch (hive) {
        case RegistryHive::LocalMachine:
            return HKEY_LOCAL_MACHINE;
        case RegistryHive::CurrentUser:
            return HKEY_CURRENT_USER;
    }
    return HKEY_LOCAL_MACHINE;
}

IoError registry_error(LSTATUS status) {
    return IoError::from_os(static_cast<int>(status));
}

}  // namespace

Result<RegistryKey, IoError> create_registry_key(RegistryHive hive, std::string_view subkey) {
    const std::wstring name = windows::to_wide(subkey);
    HKEY key = nullptr;
    // The view native to a 64-bit process, also when a 32-bit build runs this.
    const LSTATUS status =
        RegCreateKeyExW(hive_key(hive), name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return fail(registry_error(status));
    }
    return RegistryKey(RegistryKey::HandlePtr(new RegistryKey::Handle{key}));
}

Result<void, IoError> set_registry_string(RegistryKey& key, std::string_view name,
                                          std::string_view data) {
    if (!key.is_open()) {
        return fail(IoError::from_os(ERROR_INVALID_HANDLE));
    }
    const std::wstring wide_name = windows::to_wide(name);
    const std::wstring wide_data = windows::to_wide(data);
    // REG_SZ data holds its terminating zero.
    const auto bytes = static_cast<DWORD>((wide_data.size() + 1) * sizeof(wchar_t));
    const LSTATUS status = RegSetValueExW(key.handle()->key, wide_name.c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(wide_data.c_str()), bytes);
    if (status != ERROR_SUCCESS) {
        return fail(registry_error(status));
    }
    return {};
}

Result<std::vector<RegistryValue>, IoError> read_registry_strings(const RegistryKey& key) {
    if (!key.is_open()) {
        return fail(IoError::from_os(ERROR_INVALID_HANDLE));
    }
    HKEY handle = key.handle()->key;
    DWORD count = 0;
    DWORD longest_name = 0;
    DWORD longest_data = 0;
    LSTATUS status = RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      &count, &longest_name, &longest_data, nullptr, nullptr);
    if (status != ERROR_SUCCESS) {
        return fail(registry_error(status));
    }
    std::vector<RegistryValue> strings;
    // The longest name is reported in characters without its terminator, so one is added for it.
    // The data length is in bytes, and one wchar_t of room is added.
    std::wstring name(longest_name + 1, L'\0');
    std::vector<BYTE> data(longest_data + sizeof(wchar_t));
    for (DWORD index = 0; index < count; ++index) {
        // Both sizes are in-out: the call replaces the capacity with the length it wrote, so they
        // must be set again on each pass.
        DWORD name_size = static_cast<DWORD>(name.size());
        DWORD data_size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        status = RegEnumValueW(handle, index, name.data(), &name_size, nullptr, &type, data.data(),
                               &data_size);
        // Values may be removed after the count was taken; the list then ends early without an
        // error. Other failures discard the whole result.
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS) {
            return fail(registry_error(status));
        }
        if (type != REG_SZ) {
            continue;
        }
        std::wstring_view text(reinterpret_cast<const wchar_t*>(data.data()),
                               data_size / sizeof(wchar_t));
        // Stored strings may lack the terminator, so it is removed only if present. The 8 bytes of
        // "abc" make 4 units, cut to 3.
        if (!text.empty() && text.back() == L'\0') {
            text.remove_suffix(1);
        }
        strings.push_back({windows::to_utf8_lossy(std::wstring_view(name.data(), name_size)),
                           windows::to_utf8_lossy(text)});
    }
    return strings;
}

}  // namespace mirvak::platform
