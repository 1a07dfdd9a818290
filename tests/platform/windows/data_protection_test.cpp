/*
 * Seals secrets with the Windows data protection calls and opens them again, checking the stored
 * text form: \"dpapi:\" followed by the blob in hex. Besides the round trip through protect_secret
 * and unprotect_secret, one test hands the raw blob straight to CryptUnprotectData to see what it
 * carries and what it needs to open. The last test feeds in damaged and foreign texts, which must
 * come back as failures.
 */
#include "platform/data_protection.hpp"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <dpapi.h>

#include <string>
#include <vector>

#include "core/hex.hpp"

namespace mirvak::platform {
namespace {

using namespace std::string_literals;

// Drops the six characters of the prefix without checking them, so it is only for texts that
// protect_secret has just made.
std::vector<std::uint8_t> blob_bytes(const std::string& sealed) {
    return hex_decode(std::string_view(sealed).substr(std::string_view("dpapi:").size())).value();
}

TEST(Dpapi, SecretsOpenAgainByteForByteAndShowNothingOfThemselves) {
    // The s suffix keeps the zero byte and what follows it; a plain literal would end there. The
    // secret must come back whole, not cut at that byte.
    const std::vector<std::string> secrets = {"", "x", "stand-in-hysteria-password",
                                              "пароль\0хвост "s, std::string(4096, '\x7f')};
    for (const auto& secret : secrets) {
        SCOPED_TRACE(secret.size());
        auto sealed = protect_secret("vpnServer.password", secret);
        ASSERT_TRUE(sealed) << sealed.error();
        EXPECT_TRUE(sealed->starts_with("dpapi:")) << *sealed;
        // A very short secret could turn up by chance: \"x\" is 78 in hex, a pair that any blob
        // may contain. The hex form is searched for as well because the blob is stored in hex,
        // where the plain text would not be recognised.
        if (secret.size() > 4) {
            EXPECT_EQ(sealed->find(secret), std::string::npos);
            EXPECT_EQ(sealed->find(hex_encode(secret)), std::string::npos);
        }
        auto opened = unprotect_secret(*sealed);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(*opened, secret);
    }
}

TEST(Dpapi, BlobsCarryTheNameAndOpenOnlyWithTheProgramsEntropy) {
    auto first = protect_secret("vpnServer.obfs_password", "stand-in-obfs");
    auto second = protect_secret("vpnServer.obfs_password", "stand-in-obfs");
    ASSERT_TRUE(first && second);
    // Each sealing is its own: both open, neither equals the other.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(unprotect_secret(*second).value(), "stand-in-obfs");

    auto bytes = blob_bytes(*first);
    // Points into bytes without copying, so bytes must stay alive and unchanged until the second
    // call below.
    DATA_BLOB input{static_cast<DWORD>(bytes.size()), bytes.data()};
    DATA_BLOB output{0, nullptr};
    LPWSTR description = nullptr;
    // Another program of the user that asks the system without our entropy gets nothing.
    EXPECT_FALSE(CryptUnprotectData(&input, &description, nullptr, nullptr, nullptr,
                                    CRYPTPROTECT_UI_FORBIDDEN, &output));
    // The system allocates these with LocalAlloc and the caller frees them. Setting them back to
    // null keeps a leftover pointer from being freed twice.
    if (description != nullptr) {
        LocalFree(description);
        description = nullptr;
    }
    if (output.pbData != nullptr) {
        LocalFree(output.pbData);
        output.pbData = nullptr;
    }

    // Must match the program's own entropy byte for byte, without a closing zero. If the program's
    // value changed, secrets sealed earlier would no longer open.
    std::string entropy = "com.mirvak-vpn.app/credential";
    DATA_BLOB entropy_blob{static_cast<DWORD>(entropy.size()),
                           reinterpret_cast<BYTE*>(entropy.data())};
    ASSERT_TRUE(CryptUnprotectData(&input, &description, &entropy_blob, nullptr, nullptr,
                                   CRYPTPROTECT_UI_FORBIDDEN, &output));
    // The name given to protect_secret is kept as the blob's description.
    EXPECT_EQ(std::wstring(description), L"vpnServer.obfs_password");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(output.pbData), output.cbData),
              "stand-in-obfs");
    LocalFree(description);
    LocalFree(output.pbData);
}

TEST(Dpapi, TextsThatAreNotIntactBlobsDoNotOpen) {
    auto sealed = protect_secret("vpnServer.password", "stand-in-password");
    ASSERT_TRUE(sealed);
    // A changed byte in the encrypted data and one in the signature at the blob's end.
    auto in_data = blob_bytes(*sealed);
    in_data[in_data.size() - 30] ^= 0x01;
    auto in_signature = blob_bytes(*sealed);
    in_signature.back() ^= 0x01;
    // After the two damaged blobs come a bare prefix, an odd number of digits, digits that are not
    // hex, a good blob without its prefix, and texts with other prefixes.
    for (const std::string& text :
         {"dpapi:" + hex_encode(in_data), "dpapi:" + hex_encode(in_signature), "dpapi:"s,
          "dpapi:0"s, "dpapi:zz"s, sealed->substr(6), "secret-service:vpnServer.password"s,
          "sealed:v1:AAAA:BBBB"s, ""s}) {
        SCOPED_TRACE(text);
        auto opened = unprotect_secret(text);
        EXPECT_FALSE(opened);
    }
}

}  // namespace
}  // namespace mirvak::platform
