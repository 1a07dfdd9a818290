/*
 * Hashes a whole buffer in one call and renders the digest as hex.
 */
#include "platform/crypto.hpp"

#include "core/hex.hpp"

namespace mirvak::platform {

std::string sha256_hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hex_encode(hash.finish());
}

}  // namespace mirvak::platform
