#pragma once
// Unicode letter case for names compared regardless of case.

#include <string>
#include <string_view>

namespace mirvak::platform {

// Full Unicode lower-casing of UTF-8 text (a character may become several, and
// a final capital sigma becomes the final form), independent of any locale.
// Bytes that are not valid UTF-8 come back as U+FFFD.
std::string to_lower(std::string_view text);

}  // namespace mirvak::platform
