#pragma once
// A reader of icons in Windows files: the icon group resources of PE
// executables and libraries, and .ico files. Pure parsing, no OS calls.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mirvak::platform::icon_resources {

struct BgraImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Rows top first; blue, green, red, fourth byte. Images without an alpha
    // channel (palette, 16- and 24-bit) carry 0 there, as the system's colour
    // bitmap does; the AND mask is not applied.
    std::vector<std::uint8_t> pixels;
};

// Random access to a file's bytes, so that a large executable is never read whole.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Fills `out` from `offset`; false when the bytes cannot all be read.
    virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

private:
    std::span<const std::uint8_t> bytes_;
};

// The image of the file's first icon (the first icon group of a PE file, or the
// directory of an .ico file) that suits `side` best: the nearest size, then the
// colour depth nearest 32 bits. Nothing when the file holds no usable icon, and
// for monochrome icons, which have no colour bitmap.
std::optional<BgraImage> first_icon(const ByteSource& file, std::uint32_t side);

// The image resampled to side x side by area averaging (colour weighted by alpha).
BgraImage resample(const BgraImage& image, std::uint32_t side);

}  // namespace mirvak::platform::icon_resources
