/*
 * Checks the Ed25519 signature block at the end of a file and returns the public key stored in it.
 * The file is content, then signature, key and magic text. The signature covers the SHA-256 digest
 * of the content, not the content itself. No expected key is compared here: the result tells which
 * key signed, and judging that key is up to the caller.
 */
#include "platform/code_signature.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "platform/crypto.hpp"
#include "platform/file.hpp"

namespace mirvak::platform {

namespace {

// The block is 64 + 32 + 16 = 112 bytes. signer_of finds each part by these sizes, so changing one
// changes the file format.
constexpr std::string_view kMagic = "MIRVAK-SIGNED-01";
constexpr std::size_t kSignatureSize = 64;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kBlockSize = kSignatureSize + kKeySize + kMagic.size();

// Fills the buffer from the file, failing at an early end.
Result<void, std::string> read_exact(File& file, std::span<char> buffer) {
    // One read may return less than asked for, so the span shrinks by what arrived. A read of 0
    // means the file is now shorter than the size taken earlier.
    while (!buffer.empty()) {
        auto n = file.read(buffer);
        if (!n) {
            return fail(n.error().display());
        }
        if (*n == 0) {
            return fail(std::string("the file changed"));
        }
        buffer = buffer.subspan(*n);
    }
    return {};
}

// The signer's public key when the file's signature block checks out.
Result<std::array<std::uint8_t, kKeySize>, std::string> signer_of(File& file) {
    // The caller may have read from this file already, and the digest must start at the first
    // byte.
    if (auto rewound = file.rewind(); !rewound) {
        return fail(rewound.error().display());
    }
    auto size = file.size();
    if (!size) {
        return fail(size.error().display());
    }
    if (*size < kBlockSize) {
        return fail(std::string("it carries no signature"));
    }

    Sha256 digest;
    std::vector<char> buffer(1 << 16);
    // Content of 200,000 bytes is read as three pieces of 65,536 and one of 3,392. Stopping
    // exactly at the block leaves the file positioned for the next read.
    for (std::uint64_t left = *size - kBlockSize; left > 0;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
        if (auto read = read_exact(file, std::span(buffer.data(), want)); !read) {
            return fail(std::move(read).error());
        }
        digest.update(std::string_view(buffer.data(), want));
        left -= want;
    }
    const auto sum = digest.finish();

    std::array<char, kBlockSize> block{};
    if (auto read = read_exact(file, block); !read) {
        return fail(std::move(read).error());
    }
    // Tells an unsigned file from one whose signature is wrong, before any key is used.
    if (std::string_view(block.data() + kSignatureSize + kKeySize, kMagic.size()) != kMagic) {
        return fail(std::string("it carries no signature"));
    }
    std::array<std::uint8_t, kSignatureSize> signature{};
    std::array<std::uint8_t, kKeySize> key{};
    std::memcpy(signature.data(), block.data(), kSignatureSize);
    std::memcpy(key.data(), block.data() + kSignatureSize, kKeySize);

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // The digest type must be null: Ed25519 does its own hashing and takes the 32-byte sum as its
    // message.
    if (!public_key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1) {
        return fail(std::string("its signer key is not usable"));
    }
    // Only 1 means a match; 0 and negative values are both failures.
    if (EVP_DigestVerify(context.get(), signature.data(), signature.size(), sum.data(),
                         sum.size()) != 1) {
        return fail(std::string("its signature does not match its content"));
    }
    return key;
}

}  // namespace

Result<std::string, std::string> signer_key(File& file, const std::filesystem::path&) {
    auto key = signer_of(file);
    if (!key) {
        return fail(std::move(key).error());
    }
    // These are the 32 raw key bytes, not text, and may include NULs.
    return std::string(key->begin(), key->end());
}

Result<std::string, std::string> signer_key(const std::filesystem::path& path) {
    auto file = File::open_read(path);
    if (!file) {
        return fail(file.error().display());
    }
    return signer_key(*file, path);
}

}  // namespace mirvak::platform
