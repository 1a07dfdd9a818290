// Authenticode: the file's embedded signature must check out (WinVerifyTrust)
// and its signing certificate must carry the same public key as the reference
// program's. Names are not compared: anyone can pick a name.

#include "platform/code_signature.hpp"

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
// clang-format on

#include <fmt/format.h>

#include "platform/file.hpp"

namespace mirvak::platform {

namespace {

std::string refusal(LONG status) {
    switch (static_cast<HRESULT>(status)) {
        case TRUST_E_NOSIGNATURE:
        case TRUST_E_SUBJECT_FORM_UNKNOWN:
        case TRUST_E_PROVIDER_UNKNOWN:
            return "it carries no signature";
        case TRUST_E_BAD_DIGEST:
        case CRYPT_E_HASH_VALUE:
            return "its signature does not match its content";
        case CERT_E_UNTRUSTEDROOT:
        case CERT_E_CHAINING:
        case TRUST_E_EXPLICIT_DISTRUST:
        case CERT_E_UNTRUSTEDTESTROOT:
            return fmt::format("its signer is not trusted (0x{:08X})", static_cast<DWORD>(status));
        case CERT_E_EXPIRED:
            return "its signing certificate has expired";
        case CERT_E_REVOKED:
            return "its signing certificate was revoked";
        default:
            return fmt::format("its signature could not be verified (0x{:08X})",
                               static_cast<DWORD>(status));
    }
}

// Verifies the file's signature and takes its signer's public key from the
// same verification, so that both come from one reading of the file.
// With a handle, the system reads the file through it rather than by its name.
Result<std::string, std::string> signer_of(const std::filesystem::path& file, HANDLE handle) {
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = file.c_str();
    file_info.hFile = handle;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

    const LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    Result<std::string, std::string> outcome = fail(refusal(status));
    if (status == ERROR_SUCCESS) {
        outcome = fail(std::string("its signer could not be read"));
        CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer =
            provider != nullptr ? ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* certificate =
            signer != nullptr ? ::WTHelperGetProvCertFromChain(signer, 0) : nullptr;
        if (certificate != nullptr && certificate->pCert != nullptr) {
            const CERT_PUBLIC_KEY_INFO& info = certificate->pCert->pCertInfo->SubjectPublicKeyInfo;
            // The algorithm's name, a NUL, and the key bits.
            std::string key = info.Algorithm.pszObjId != nullptr ? info.Algorithm.pszObjId : "";
            key += '\0';
            key.append(reinterpret_cast<const char*>(info.PublicKey.pbData), info.PublicKey.cbData);
            outcome = std::move(key);
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return outcome;
}

}  // namespace

Result<std::string, std::string> signer_key(const std::filesystem::path& file) {
    return signer_of(file, nullptr);
}

Result<std::string, std::string> signer_key(File& file, const std::filesystem::path& name) {
    if (auto rewound = file.rewind(); !rewound) {
        return fail(rewound.error().display());
    }
    return signer_of(name, reinterpret_cast<HANDLE>(file.native_handle()));
}

}  // namespace mirvak::platform
