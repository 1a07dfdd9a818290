#include "platform/code_signature.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "platform/crypto.hpp"

namespace mirvak::platform {

namespace {

constexpr std::string_view kMagic = "MIRVAK-SIGNED-01";
constexpr std::size_t kSignatureSize = 64;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kBlockSize = kSignatureSize + kKeySize + kMagic.size();

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

bool read_at(int fd, void* out, std::size_t size, off_t offset) {
    auto* bytes = static_cast<char*>(out);
    while (size > 0) {
        const ssize_t n = ::pread(fd, bytes, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// The signer's public key when the file's signature block checks out.
Result<std::array<std::uint8_t, kKeySize>, std::string> signer_of(
    const std::filesystem::path& file) {
    Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0)
        return fail(IoError::from_errno().display());
    struct stat info {};
    if (::fstat(f.fd, &info) != 0)
        return fail(IoError::from_errno().display());
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size < kBlockSize)
        return fail(std::string("it carries no signature"));

    const off_t content_size = static_cast<off_t>(size - kBlockSize);
    std::array<std::uint8_t, kSignatureSize> signature{};
    std::array<std::uint8_t, kKeySize> key{};
    std::array<char, kMagic.size()> magic{};
    if (!read_at(f.fd, signature.data(), signature.size(), content_size) ||
        !read_at(f.fd, key.data(), key.size(), content_size + kSignatureSize) ||
        !read_at(f.fd, magic.data(), magic.size(), content_size + kSignatureSize + kKeySize)) {
        return fail(IoError::from_errno().display());
    }
    if (std::string_view(magic.data(), magic.size()) != kMagic) {
        return fail(std::string("it carries no signature"));
    }

    Sha256 digest;
    std::vector<char> buffer(1 << 16);
    for (off_t offset = 0; offset < content_size;) {
        const auto want = static_cast<std::size_t>(
            std::min<off_t>(static_cast<off_t>(buffer.size()), content_size - offset));
        const ssize_t n = ::pread(f.fd, buffer.data(), want, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? IoError::from_errno().display() : "the file changed");
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        offset += n;
    }
    const auto sum = digest.finish();

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!public_key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1) {
        return fail(std::string("its signer key is not usable"));
    }
    if (EVP_DigestVerify(context.get(), signature.data(), signature.size(), sum.data(),
                         sum.size()) != 1) {
        return fail(std::string("its signature does not match its content"));
    }
    return key;
}

}  // namespace

Result<void, std::string> verify_same_signer(const std::filesystem::path& file,
                                             const std::filesystem::path& reference) {
    auto expected = signer_of(reference);
    if (!expected) {
        return fail("this build is not signed, so it cannot take updates (" + expected.error() +
                    ")");
    }
    auto actual = signer_of(file);
    if (!actual)
        return fail(std::move(actual).error());
    if (*actual != *expected)
        return fail(std::string("it is signed by another signer"));
    return {};
}

}  // namespace mirvak::platform
