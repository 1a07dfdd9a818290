/*
 * Computes SHA-256 digests and Base64 text with OpenSSL. A Sha256 object starts its context when
 * constructed, takes any number of update() calls and yields the digest through finish().
 */
#include "platform/crypto.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace mirvak::platform {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

// state_ is already built when the body throws, so its destructor still frees the context.
Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (state_->context == nullptr) {
        throw std::bad_alloc();
    }
    if (EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 unavailable");
    }
}

// Defaulted here because destroying the unique_ptr needs the complete State type.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    // Cannot fail for an initialised SHA-256 context.
    EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

// Call it once, last: a finished context takes no more data, and nothing here starts it again.
Sha256::Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, digest.data(), &length);
    return digest;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    // EVP_EncodeBlock takes an int length: encode in chunks of whole 3-byte groups.
    constexpr std::size_t kChunk = 3 * (1 << 20);
    // Every started group of 3 bytes becomes 4 characters: 5 bytes give 4 * (7 / 3) = 8. The NUL
    // that EVP_EncodeBlock adds falls on the next chunk's start or the string's own terminator.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    std::size_t out = 0;
    for (std::size_t in = 0; in < bytes.size(); in += kChunk) {
        const std::size_t length = std::min(kChunk, bytes.size() - in);
        // No line breaks; the last chunk is padded with '='.
        out += static_cast<std::size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + out), bytes.data() + in,
                            static_cast<int>(length)));
    }
    text.resize(out);
    return text;
}

}  // namespace mirvak::platform
