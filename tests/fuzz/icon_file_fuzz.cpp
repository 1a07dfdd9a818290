// A file whose icon a page asks for: a PE program or library, or an .ico file.

#include "fuzz_input.hpp"
#include "platform/linux/icon_resources.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirvak::platform::icon_resources;
    const auto image = first_icon(MemorySource({data, size}), 32);
    if (image) {
        MIRVAK_FUZZ_CHECK(image->pixels.size() == std::size_t{image->width} * image->height * 4);
        MIRVAK_FUZZ_CHECK(resample(*image, 32).pixels.size() == 32 * 32 * 4);
    }
    return 0;
}
