// A request target a page window sends to the program's origin, looked up in
// the embedded pages (here the tests' fixture site).

#include "core/utf8.hpp"
#include "fuzz_input.hpp"
#include "shell/assets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirvak;
    const auto target = fuzz::as_text(data, size);
    MIRVAK_FUZZ_CHECK(is_valid_utf8(shell::percent_decode_lossy(target)));
    const auto served = shell::serve_asset(embedded_assets(), target);
    if (served) {
        // Only what the table holds, under its own key.
        MIRVAK_FUZZ_CHECK(embedded_assets().find(served->key) != nullptr);
        MIRVAK_FUZZ_CHECK(shell::read_asset(embedded_assets(), served->key) == served->body);
    }
    return 0;
}
