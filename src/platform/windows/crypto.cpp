/*
 * Computes SHA-256 digests through Windows CNG and turns bytes into Base64 text. A Sha256 is used
 * in one order: construct it, call update as often as needed, then finish once, after which its
 * hash object takes no more data. The hash objects come from one provider shared by the whole
 * process, and State destroys the hash when its owner goes.
 */
#include "platform/crypto.hpp"

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <stdexcept>

namespace mirvak::platform {

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash != nullptr) {
            BCryptDestroyHash(hash);
        }
    }
};

namespace {
// Opened once and kept for the life of the process; hashes made from it are independent.
BCRYPT_ALG_HANDLE sha256_provider() {
    // A failed open is kept too: the null stays for the life of the process, and each later Sha256
    // constructor throws.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            return BCRYPT_ALG_HANDLE{nullptr};
        }
        return handle;
    }();
    return provider;
}
}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
    BCRYPT_ALG_HANDLE provider = sha256_provider();
    if (provider == nullptr ||
        !BCRYPT_SUCCESS(BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
        throw std::runtime_error("SHA-256 unavailable");
    }
}

// Defaulted here because unique_ptr needs the complete State to delete it. A moved-from object has
// no State, so update and finish must not be called on it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    // BCryptHashData takes a 32-bit length.
    constexpr std::size_t kChunk = 1u << 30;
    // Three GiB go in as three calls of 1 GiB; an empty span makes none.
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
        const std::size_t length = std::min(kChunk, bytes.size() - at);
        BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data() + at),
                       static_cast<ULONG>(length), 0);
    }
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    return digest;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve(4 * ((bytes.size() + 2) / 3));
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += kAlphabet[group & 63];
    }
    // One or two bytes are left over and filled up with zero bits: the single byte 0x4D gives
    // indexes 19 and 16, so "TQ==".
    if (const std::size_t rest = bytes.size() - i; rest != 0) {
        const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

}  // namespace mirvak::platform
