// A file whose icon a page asks for: a PE program or library, or an .ico file.
// Besides crashes, work that grows faster than the file fails: the reader's reads
// are counted against the file's size.

#include "fuzz_input.hpp"
#include "platform/linux/icon_resources.hpp"

namespace {

using namespace mirvak::platform::icon_resources;

class CountingSource final : public ByteSource {
public:
    explicit CountingSource(std::span<const std::uint8_t> bytes) : memory_(bytes) {}
    std::uint64_t size() const override { return memory_.size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        ++reads_;
        return memory_.read(offset, out);
    }
    std::uint64_t reads() const { return reads_; }

private:
    MemorySource memory_;
    mutable std::uint64_t reads_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const CountingSource file({data, size});
    const auto image = first_icon(file, 32);
    // Each read stands for structure the file spells out in at least one byte.
    MIRVAK_FUZZ_CHECK(file.reads() <= 64 + size);
    if (image) {
        MIRVAK_FUZZ_CHECK(image->pixels.size() == std::size_t{image->width} * image->height * 4);
        MIRVAK_FUZZ_CHECK(resample(*image, 32).pixels.size() == 32 * 32 * 4);
    }
    return 0;
}
