#pragma once
// Small secrets protected by the operating system for the current user: DPAPI
// (CryptProtectData, current user) on Windows, the Secret Service on Linux. What
// the program keeps on disk is the sealed text, which opens only through the
// user's own system credentials; where no such protection is available, sealing
// fails and nothing is kept.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mirvak::platform {

// Seals `secret` under `name`, which says what the secret is and is shown by the
// system's own tools. Windows: the sealed text carries the protected blob. Linux:
// the secret becomes the Secret Service item of that name, replacing the one an
// earlier seal under the same name made, and the sealed text only refers to it.
Result<std::string, std::string> protect_secret(std::string_view name, std::string_view secret);

// The secret a sealed text of this system stands for; fails for any other text, for
// a secret that is gone and when the protection is not available.
Result<std::string, std::string> unprotect_secret(std::string_view sealed);

// Drops what sealing under `name` left with the system: on Linux the Secret Service
// item of that name, if there is one; on Windows nothing, the sealed text being the
// whole of it. Fails only when the protection is not available.
Result<void, std::string> forget_secret(std::string_view name);

}  // namespace mirvak::platform
