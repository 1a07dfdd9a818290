// The link check of every link a page asks the system to open.

#include <regex>

#include "fuzz_input.hpp"
#include "shell/links.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto address = mirvak::fuzz::as_text(data, size);
    const bool openable = mirvak::shell::openable_link(address);
    // Short links against the pattern the check has always meant; a backtracking
    // matcher is safe at this length only.
    if (address.size() <= 256) {
        static const std::regex kPattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
        MIRVAK_FUZZ_CHECK(openable == std::regex_search(address.begin(), address.end(), kPattern));
    }
    return 0;
}
