// The update service's reply to an update request as its body text arrives:
// the JSON envelope and its scrambled hexadecimal payload.

#include "core/ascii.hpp"
#include "fuzz_input.hpp"
#include "updater/file_list.hpp"
#include "updater/scramble.hpp"

namespace {

// A test key: the fuzzer finds the hexadecimal road without it.
constexpr std::string_view kKey =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirvak;
    const auto text = fuzz::as_text(data, size);
    (void)updater::parse_file_list(text, kKey);
    // Unscrambling undoes scrambling: the same digits come back, lower case.
    if (auto plain = updater::decrypt_data(text, kKey)) {
        auto again = updater::encrypt_data(*plain, kKey);
        MIRVAK_FUZZ_CHECK(again.ok() && *again == ascii_lower(text));
    }
    return 0;
}
