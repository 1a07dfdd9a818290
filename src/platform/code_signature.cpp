#include "platform/code_signature.hpp"

namespace mirvak::platform {

Result<void, std::string> verify_same_signer(const std::filesystem::path& file,
                                             const std::filesystem::path& reference) {
    auto expected = signer_key(reference);
    if (!expected) {
        return fail("this build is not signed, so it cannot take updates (" + expected.error() +
                    ")");
    }
    auto actual = signer_key(file);
    if (!actual) {
        return fail(std::move(actual).error());
    }
    if (*actual != *expected) {
        return fail(std::string("it is signed by another signer"));
    }
    return {};
}

}  // namespace mirvak::platform
