// Secrets sealed with DPAPI for the current user. The blob goes into the sealed text;
// the key that opens it is the user's own, kept by the system.

#include "platform/data_protection.hpp"

#include <fmt/format.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <dpapi.h>

#include "core/error.hpp"
#include "core/hex.hpp"
#include "platform/windows/wide.hpp"

namespace mirvak::platform {

namespace {

constexpr std::string_view kSealedPrefix = "dpapi:";
// Binds the blobs to this program: another program of the same user that calls
// DPAPI without it does not open them by chance.
constexpr std::string_view kEntropy = "com.mirvak-vpn.app/credential";

DATA_BLOB blob_of(std::string_view bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// The system's output, wiped before it goes back to the system.
class OutputBlob {
public:
    OutputBlob() = default;
    ~OutputBlob() {
        if (blob.pbData != nullptr) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
    OutputBlob(const OutputBlob&) = delete;
    OutputBlob& operator=(const OutputBlob&) = delete;
    std::string_view bytes() const {
        return {reinterpret_cast<const char*>(blob.pbData), blob.cbData};
    }
    DATA_BLOB blob{0, nullptr};
};

std::string last_error_text(std::string_view what) {
    return fmt::format("{}: {}", what,
                       IoError::from_os(static_cast<int>(GetLastError())).display());
}

}  // namespace

Result<std::string, std::string> protect_secret(std::string_view name, std::string_view secret) {
    if (secret.size() > MAXDWORD) {
        return fail(std::string("the secret is too large to seal"));
    }
    DATA_BLOB input = blob_of(secret);
    DATA_BLOB entropy = blob_of(kEntropy);
    const std::wstring description = windows::to_wide(name);
    OutputBlob output;
    if (!CryptProtectData(&input, description.c_str(), &entropy, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &output.blob)) {
        return fail(last_error_text("the system did not seal the secret"));
    }
    return std::string(kSealedPrefix) + hex_encode(output.bytes());
}

Result<std::string, std::string> unprotect_secret(std::string_view sealed) {
    if (!sealed.starts_with(kSealedPrefix)) {
        return fail(std::string("not a secret sealed on this system"));
    }
    auto bytes = hex_decode(sealed.substr(kSealedPrefix.size()));
    if (!bytes || bytes->empty() || bytes->size() > MAXDWORD) {
        return fail(std::string("not a secret sealed on this system"));
    }
    DATA_BLOB input{static_cast<DWORD>(bytes->size()), bytes->data()};
    DATA_BLOB entropy = blob_of(kEntropy);
    OutputBlob output;
    if (!CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &output.blob)) {
        return fail(last_error_text("the system did not open the sealed secret"));
    }
    return std::string(output.bytes());
}

Result<void, std::string> forget_secret(std::string_view) {
    return {};
}

}  // namespace mirvak::platform
