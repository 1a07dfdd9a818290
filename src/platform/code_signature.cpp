/*
 * Compares the signer of a file with that of a reference program. Both public functions go through
 * same_signer and differ only in how they read the file's key: by path or through an open handle.
 */
#include "platform/code_signature.hpp"

#include "platform/file.hpp"

namespace mirvak::platform {

namespace {

template <typename ReadSigner>
Result<void, std::string> same_signer(const std::filesystem::path& reference,
                                      ReadSigner read_signer) {
    // The reference comes first, so an unsigned build refuses before the file in question is read.
    auto expected = signer_key(reference);
    if (!expected) {
        return fail("this build is not signed, so it cannot take updates (" + expected.error() +
                    ")");
    }
    // Fails with the reader's own text when the file has no valid signature.
    auto actual = read_signer();
    if (!actual) {
        return fail(std::move(actual).error());
    }
    // Both files are validly signed at this point; only equal key bytes pass.
    if (*actual != *expected) {
        return fail(std::string("it is signed by another signer"));
    }
    return {};
}

}  // namespace

Result<void, std::string> verify_same_signer(const std::filesystem::path& file,
                                             const std::filesystem::path& reference) {
    return same_signer(reference, [&] { return signer_key(file); });
}

Result<void, std::string> verify_same_signer(File& file, const std::filesystem::path& name,
                                             const std::filesystem::path& reference) {
    return same_signer(reference, [&] { return signer_key(file, name); });
}

}  // namespace mirvak::platform
