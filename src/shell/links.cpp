#include "shell/links.hpp"

#include <regex>

namespace mirvak::shell {

bool openable_link(std::string_view address) {
    static const std::regex kAllowed(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_search(address.begin(), address.end(), kAllowed);
}

}  // namespace mirvak::shell
