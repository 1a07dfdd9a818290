// A reply body with its Content-Type as the update service's client decodes it.
// Input: the Content-Type value, a line end, then the body; no line end means no
// Content-Type.

#include <optional>
#include <string>

#include "core/utf8.hpp"
#include "fuzz_input.hpp"
#include "updater/body_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirvak;
    const auto text = fuzz::as_text(data, size);
    const auto [type, body] = fuzz::split_first_line(text);
    const bool typed = text.find('\n') != std::string_view::npos;
    if (const auto charset = updater::charset_parameter(type)) {
        (void)updater::encoding_for_label(*charset);
    }
    const auto decoded =
        updater::decode_body_text(typed ? std::optional<std::string>(type) : std::nullopt, body);
    MIRVAK_FUZZ_CHECK(is_valid_utf8(decoded));
    return 0;
}
