#include "shell/links.hpp"

#include <array>

namespace mirvak::shell {

namespace {

constexpr bool is_word_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// A fixed number of characters decides, so the check costs the same for any
// length of link: a backtracking pattern recursed once per character.
bool openable_link(std::string_view address) {
    static constexpr std::array<std::string_view, 4> kSchemes = {"http://", "https://",
                                                                 "mailto:", "tel:"};
    for (const std::string_view scheme : kSchemes) {
        if (address.starts_with(scheme)) {
            const std::string_view rest = address.substr(scheme.size());
            return rest.size() >= 2 && is_word_character(rest[0]) && rest[1] != '\n' &&
                   rest[1] != '\r';
        }
    }
    return false;
}

}  // namespace mirvak::shell
