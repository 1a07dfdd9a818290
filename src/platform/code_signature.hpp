#pragma once
// Code signatures: whether a file carries a valid signature from the same signer
// as a reference program (normally the running executable). Signers are told
// apart by their public keys, never by their names.
//
// Windows: Authenticode, checked by the system (WinVerifyTrust).
// Linux has no system-wide code signing, so program files carry a signature
// block of our own at their end (tools/sign-executable):
//   [content][Ed25519 signature, 64 bytes][signer public key, 32 bytes]["MIRVAK-SIGNED-01"]
// The signature covers the SHA-256 digest of the content. ELF programs run
// unchanged with the block appended.

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace mirvak::platform {

class File;

// The public key (with its algorithm) of the signer of a validly signed file, as
// bytes to compare; otherwise a text saying why the file does not check out.
Result<std::string, std::string> signer_key(const std::filesystem::path& file);
// The same for a file held open, read through its handle from the start;
// `name` is the path it was opened by.
Result<std::string, std::string> signer_key(File& file, const std::filesystem::path& name);

// Nothing when `file` is validly signed by the signer of `reference`; otherwise
// a text saying why not (unsigned file, broken signature, other signer, or an
// unsigned reference: an unsigned build accepts nothing).
Result<void, std::string> verify_same_signer(const std::filesystem::path& file,
                                             const std::filesystem::path& reference);
// The same for a file held open: the check reads through the handle, so it holds
// for what the handle reads whatever is done to the name meanwhile.
Result<void, std::string> verify_same_signer(File& file, const std::filesystem::path& name,
                                             const std::filesystem::path& reference);

}  // namespace mirvak::platform
