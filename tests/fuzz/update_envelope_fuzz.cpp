// The update service's reply to an update request as its body text arrives:
// the JSON envelope and its scrambled hexadecimal payload.

#include "core/ascii.hpp"
#include "fuzz_input.hpp"
#include "updater/file_list.hpp"
#include "updater/scramble.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirvak;
    const auto text = fuzz::as_text(data, size);
    (void)updater::parse_file_list(text, fuzz::kUpdateKey);
    // Unscrambling undoes scrambling: the same digits come back, lower case.
    if (auto plain = updater::decrypt_data(text, fuzz::kUpdateKey)) {
        auto again = updater::encrypt_data(*plain, fuzz::kUpdateKey);
        MIRVAK_FUZZ_CHECK(again.ok() && *again == ascii_lower(text));
    }
    return 0;
}
