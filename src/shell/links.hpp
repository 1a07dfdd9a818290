#pragma once
// Which links the pages may hand to the system's default handler.

#include <string_view>

namespace mirvak::shell {

// Web, mail and phone addresses: "http://", "https://", "mailto:" or "tel:", a
// word character, then at least one more character that ends no line.
bool openable_link(std::string_view address);

}  // namespace mirvak::shell
