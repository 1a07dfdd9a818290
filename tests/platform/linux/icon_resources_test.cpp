#include "platform/linux/icon_resources.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/icon_files.hpp"
#include "support/pe_files.hpp"

namespace mirvak::platform::icon_resources {
namespace {

using namespace mirvak::testing;

// A picture whose every pixel differs, alpha included.
std::uint32_t pattern(std::uint32_t x, std::uint32_t y) {
    return (x * 8 + y) << 24 | (x * 7) << 16 | (y * 5) << 8 | ((x ^ y) * 3);
}

std::optional<BgraImage> read(const Bytes& file, std::uint32_t side = 32) {
    return first_icon(MemorySource(file), side);
}

TEST(IconResources, PicksNearestSizeThenDeepestColour) {
    const Bytes wanted = make_bgra(32, 32, pattern);
    const Bytes ico = make_ico({
        {16, 16, 32,
         make_dib(16, 16, 32, make_bgra(16, 16, [](auto, auto) { return 0xffff0000u; }))},
        {32, 32, 24,
         make_dib(32, 32, 24, make_bgra(32, 32, [](auto, auto) { return 0xff00ff00u; }))},
        {32, 32, 32, make_dib(32, 32, 32, wanted)},
        {48, 48, 32, make_png(48, 48, make_bgra(48, 48, [](auto, auto) { return 0xff0000ffu; }))},
    });
    const auto image = read(ico);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->pixels, wanted);
}

TEST(IconResources, DecodesEachStoredFormat) {
    const Bytes colours = make_bgra(32, 32, pattern);
    Bytes opaque_free = colours;  // what formats without alpha give: the colour, alpha 0
    for (std::size_t i = 3; i < opaque_free.size(); i += 4) {
        opaque_free[i] = 0;
    }
    // Palette indices come from the blue byte; the palette maps index i to a colour.
    const Bytes indexed = make_bgra(32, 32, [](auto x, auto y) { return (x + y) % 4; });
    const std::vector<std::uint32_t> palette{0x102030, 0x405060, 0x708090, 0xa0b0c0};
    const Bytes from_palette =
        make_bgra(32, 32, [&](auto x, auto y) { return palette[(x + y) % 4]; });

    const struct {
        const char* name;
        IconEntry entry;
        Bytes expected;
    } cases[] = {
        {"32-bit with alpha", {32, 32, 32, make_dib(32, 32, 32, colours)}, colours},
        {"24-bit with AND mask", {32, 32, 24, make_dib(32, 32, 24, colours)}, opaque_free},
        {"8-bit palette", {32, 32, 8, make_dib(32, 32, 8, indexed, palette)}, from_palette},
        {"PNG", {32, 32, 32, make_png(32, 32, colours)}, colours},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = read(make_ico({c.entry}));
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->pixels, c.expected);
    }
}

TEST(IconResources, MonochromeAndBrokenFilesGiveNothing) {
    const Bytes good = make_ico({{32, 32, 32, make_dib(32, 32, 32, make_bgra(32, 32, pattern))}});
    Bytes wrong_type = good;
    wrong_type[2] = 2;  // a cursor directory
    Bytes past_end = good;
    past_end[18] = 0xff;  // image offset beyond the file

    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"monochrome", make_ico({{32, 32, 1, make_dib(32, 32, 1, make_bgra(32, 32, pattern))}})},
        {"empty", {}},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}},
        {"ELF header", Bytes{0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"MZ without PE", Bytes(128, 0) =
                              [] {
                                  Bytes b(128, 0);
                                  b[0] = 'M';
                                  b[1] = 'Z';
                                  return b;
                              }()},
        {"cursor directory", wrong_type},
        {"image past the end", past_end},
        {"no images", make_ico({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(read(c.file).has_value());
    }
}

TEST(IconResources, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
    const Bytes files[] = {
        make_ico({{16, 16, 24, make_dib(16, 16, 24, make_bgra(16, 16, pattern))}}),
        make_ico({{32, 32, 32, make_png(32, 32, make_bgra(32, 32, pattern))}}),
    };
    for (const Bytes& file : files) {
        ASSERT_TRUE(read(file).has_value());
        for (std::size_t length = 0; length < file.size(); ++length) {
            // Owned copies, so that a read past the end shows up under sanitizers.
            const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_FALSE(read(cut).has_value()) << length;
        }
    }
}

TEST(IconResources, CorruptedDirectoriesAndHeadersNeverReadOutOfBounds) {
    const Bytes file = make_ico(
        {{16, 16, 8, make_dib(16, 16, 8, make_bgra(16, 16, pattern), {0x102030, 0x405060})},
         {32, 32, 32, make_dib(32, 32, 32, make_bgra(32, 32, pattern))},
         {48, 48, 32, make_png(48, 48, make_bgra(48, 48, pattern))}});
    // The directory and the image headers: where sizes and offsets live.
    std::vector<std::size_t> interesting;
    for (std::size_t i = 0; i < 6 + 3 * 16 + 40; ++i) {
        interesting.push_back(i);
    }
    std::mt19937 random(20261217);
    for (int round = 0; round < 3000; ++round) {
        Bytes broken = file;
        for (int flips = 0; flips < 3; ++flips) {
            const std::size_t at = interesting[random() % interesting.size()];
            broken[at] = static_cast<std::uint8_t>(random());
        }
        const auto image = read(broken);  // anything but a crash or a read past the end
        if (image) {
            EXPECT_EQ(image->pixels.size(), std::size_t{image->width} * image->height * 4);
        }
    }
}

TEST(IconResources, ProgramsGiveTheirFirstGroupsBestImage) {
    const Bytes wanted = make_bgra(32, 32, pattern);
    const std::vector<IconEntry> icons = {
        {16, 16, 32, make_dib(16, 16, 32, make_bgra(16, 16, [](auto, auto) { return 1u; }))},
        {32, 32, 32, make_dib(32, 32, 32, wanted)},
    };
    const auto image = read(make_icon_pe(icons));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->pixels, wanted);

    // The group names an icon id the program does not hold: that image is left out.
    ResourceSection section;
    const auto root = section.directory(0, 2);
    const auto icon_ids = section.directory(0, 1);
    const auto group_ids = section.directory(0, 1);
    section.set_entry(root, 0, kIconType, icon_ids | kSubdirectory);
    section.set_entry(root, 1, kIconGroupType, group_ids | kSubdirectory);
    const auto icon_language = section.directory(0, 1);
    section.set_entry(icon_ids, 0, 1, icon_language | kSubdirectory);
    section.set_entry(icon_language, 0, 0x409, section.data(icons[0].data));
    const auto group_language = section.directory(0, 1);
    section.set_entry(group_ids, 0, 1, group_language | kSubdirectory);
    section.set_entry(group_language, 0, 0x409, section.data(make_icon_group(icons)));
    const auto only_small = read(make_pe(section));
    ASSERT_TRUE(only_small.has_value());
    EXPECT_EQ(only_small->width, 16u);

    // A directory that claims more entries than the file holds is no directory.
    ResourceSection claiming = section;
    claiming.bytes[root + 14] = 0xff;
    claiming.bytes[root + 15] = 0xff;
    EXPECT_FALSE(read(make_pe(claiming)).has_value());
}

// Counts the reads and gives up after a budget, so that a reader whose work grows
// faster than the file fails here instead of running for hours.
class BudgetSource final : public ByteSource {
public:
    BudgetSource(const Bytes& bytes, std::uint64_t budget) : memory_(bytes), budget_(budget) {}
    std::uint64_t size() const override { return memory_.size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        if (++reads_ > budget_) {
            return false;
        }
        return memory_.read(offset, out);
    }
    std::uint64_t reads() const { return reads_; }

private:
    MemorySource memory_;
    std::uint64_t budget_;
    mutable std::uint64_t reads_ = 0;
};

TEST(IconResources, CraftedProgramCostsWorkInProportionToItsSize) {
    // A group of 20,000 images whose icons sit in a directory of 65,535 entries,
    // only the last of which the group names. Looking each image up by scanning the
    // directory takes billions of reads; the file has fewer than a million bytes.
    constexpr std::uint16_t kGroupImages = 20000;
    constexpr std::uint16_t kDirectoryIds = 65535;
    const Bytes wanted = make_bgra(32, 32, pattern);
    ResourceSection section;
    const auto root = section.directory(0, 2);
    const auto icon_ids = section.directory(0, kDirectoryIds);
    const auto group_ids = section.directory(0, 1);
    section.set_entry(root, 0, kIconType, icon_ids | kSubdirectory);
    section.set_entry(root, 1, kIconGroupType, group_ids | kSubdirectory);
    const auto icon_language = section.directory(0, 1);
    section.set_entry(icon_language, 0, 0x409, section.data(make_dib(32, 32, 32, wanted)));
    // The group's ids are 20,001 to 40,000; the directory holds 40,000 last.
    for (std::uint32_t i = 0; i + 1 < kDirectoryIds; ++i) {
        section.set_entry(icon_ids, i, 65535, icon_language | kSubdirectory);
    }
    section.set_entry(icon_ids, kDirectoryIds - 1, 40000, icon_language | kSubdirectory);
    std::vector<IconEntry> images(kGroupImages, IconEntry{16, 16, 8, Bytes(100)});
    images.back() = {32, 32, 32, make_dib(32, 32, 32, wanted)};
    const auto group_language = section.directory(0, 1);
    section.set_entry(group_ids, 0, 1, group_language | kSubdirectory);
    section.set_entry(group_language, 0, 0x409, section.data(make_icon_group(images, 20001)));
    const Bytes file = make_pe(section);
    ASSERT_LT(file.size(), 1'000'000u);

    const BudgetSource source(file, 10 * std::uint64_t{kGroupImages} + 1000);
    const auto image = first_icon(source, 32);
    ASSERT_TRUE(image.has_value()) << "gave up after " << source.reads() << " reads";
    EXPECT_EQ(image->pixels, wanted);
}

TEST(IconResources, ResamplingAveragesCoveredPixels) {
    // 64 x 64 in 2 x 2 blocks of one colour: each target pixel is exactly one block.
    const auto block = [](std::uint32_t x, std::uint32_t y) { return pattern(x / 2, y / 2); };
    const BgraImage big{64, 64, make_bgra(64, 64, block)};
    EXPECT_EQ(resample(big, 32).pixels, make_bgra(32, 32, pattern));

    // Colour is weighted by alpha: a transparent neighbour does not darken the edge.
    const BgraImage edge{2, 1, Bytes{0, 0, 0, 0, /**/ 200, 100, 50, 255}};
    const auto half = resample(edge, 1);
    EXPECT_EQ(half.pixels, (Bytes{200, 100, 50, 128}));

    // Without any alpha the colours are plain averages and alpha stays 0.
    const BgraImage flat{2, 1, Bytes{0, 0, 0, 0, /**/ 200, 100, 50, 0}};
    EXPECT_EQ(resample(flat, 1).pixels, (Bytes{100, 50, 25, 0}));

    // Enlarging repeats pixels.
    const BgraImage tiny{1, 1, Bytes{1, 2, 3, 4}};
    const auto grown = resample(tiny, 32);
    EXPECT_EQ(grown.pixels, make_bgra(32, 32, [](auto, auto) { return 0x04030201u; }));
}

}  // namespace
}  // namespace mirvak::platform::icon_resources
