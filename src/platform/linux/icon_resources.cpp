/*
 * Finds the icon in a PE executable or an .ico file that best fits a wanted size, decodes it to
 * BGRA pixels and, as a separate step, scales it to a square. first_icon tries the PE route and
 * then the .ico route; both give the same list of DirectoryEntry, from which best_entry picks one,
 * and no other image's bytes are loaded. The chosen bytes are then decoded as PNG or as a DIB,
 * whichever they turn out to be. File reads go through Bytes, which turns a failed read into an
 * empty optional. The caller passes the decoded image to resample; the two steps share no state.
 */
#include "platform/linux/icon_resources.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <utility>

#include "platform/png.hpp"

namespace mirvak::platform::icon_resources {

namespace {

// Standard Windows resource types. A group resource (14) is a directory of sizes and depths that
// refers to its images by id; each image is a resource of its own (3).
constexpr std::uint16_t kResourceIcon = 3;
constexpr std::uint16_t kResourceGroupIcon = 14;
// The same bit in two different words of a resource directory entry: here in the second word,
// where it marks a subdirectory rather than a data entry.
constexpr std::uint32_t kDirectoryFlag = 0x80000000;
// In the first word of an entry, where it marks a name rather than a numeric id.
constexpr std::uint32_t kNamedFlag = 0x80000000;
// Bounds what decoding may allocate for a DIB: 1024 x 1024 pixels of 4 bytes come to 4 MiB.
constexpr std::uint32_t kMaxIconSide = 1024;

// Icon images are small; anything claiming more is broken.
constexpr std::uint32_t kMaxImageBytes = 16 << 20;

// Little-endian reads through a byte source; nothing past its end.
class Bytes {
public:
    explicit Bytes(const ByteSource& source) : source_(source) {}

    std::uint64_t size() const { return source_.size(); }
    bool has(std::uint64_t offset, std::uint64_t length) const {
        // The subtraction comes after the offset test, so it cannot wrap, and offset + length,
        // which could overflow, is never formed. With 100 bytes, offset 90 and length 20 compare
        // 20 with 10 and fail.
        return offset <= size() && length <= size() - offset;
    }
    std::optional<std::uint8_t> u8(std::uint64_t offset) const {
        std::uint8_t b[1];
        return source_.read(offset, b) ? std::optional(b[0]) : std::nullopt;
    }
    std::optional<std::uint16_t> u16(std::uint64_t offset) const {
        std::uint8_t b[2];
        if (!source_.read(offset, b)) {
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(b[0] | b[1] << 8);
    }
    std::optional<std::uint32_t> u32(std::uint64_t offset) const {
        std::uint8_t b[4];
        if (!source_.read(offset, b)) {
            return std::nullopt;
        }
        // Each byte is widened before its shift: a plain int shifted left by 24 would run into the
        // sign bit.
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    }
    std::optional<std::vector<std::uint8_t>> copy(std::uint64_t offset,
                                                  std::uint32_t length) const {
        // Both limits are tested before the vector is allocated, so a length claimed by a broken
        // file cannot cause a huge allocation.
        if (length > kMaxImageBytes || !has(offset, length)) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> out(length);
        if (!source_.read(offset, out)) {
            return std::nullopt;
        }
        return out;
    }

private:
    // Held by reference: the source must outlive this object and every copy of it, including the
    // one a PeFile keeps.
    const ByteSource& source_;
};

// One image as an icon directory describes it.
struct DirectoryEntry {
    // Size and depth are the directory's claims and serve only to choose an entry; the decoded
    // image takes its dimensions from its own header.
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bit_count;
    std::uint64_t offset;  // where the image lies in the file
    std::uint32_t length;
};

// A fallback for entries whose bit count is 0: the depth is derived from the number of colours, so
// 16 colours count as 4 bits.
std::uint32_t bits_from_colours(std::uint8_t colour_count) {
    switch (colour_count) {
        case 2:
            return 1;
        case 16:
            return 4;
        default:
            return 8;  // 0 means 256 or more colours
    }
}

// The nearest size first, then the colour depth nearest 32 bits; the first of equals.
std::optional<DirectoryEntry> best_entry(const std::vector<DirectoryEntry>& entries,
                                         std::uint32_t side) {
    // Points into the caller's vector while searching; the result is a copy, so it does not depend
    // on that vector. An empty list leaves this null and gives nothing.
    const DirectoryEntry* best = nullptr;
    std::uint64_t best_size_gap = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t best_depth_gap = std::numeric_limits<std::uint64_t>::max();
    for (const auto& entry : entries) {
        const auto gap = [](std::uint32_t a, std::uint32_t b) {
            // The smaller value is taken from the larger, since an unsigned difference would
            // otherwise wrap to a huge gap.
            return static_cast<std::uint64_t>(a > b ? a - b : b - a);
        };
        // For side 32, a 16x16 and a 48x48 entry both have a gap of 32, so depth decides: 32 bits
        // (gap 0) beats 8 bits (gap 24), whichever comes first.
        const std::uint64_t size_gap = gap(entry.width, side) + gap(entry.height, side);
        const std::uint64_t depth_gap = gap(entry.bit_count, 32);
        if (size_gap < best_size_gap || (size_gap == best_size_gap && depth_gap < best_depth_gap)) {
            best = &entry;
            best_size_gap = size_gap;
            best_depth_gap = depth_gap;
        }
    }
    return best != nullptr ? std::optional(*best) : std::nullopt;
}

// The header fields every icon directory shares: reserved 0, type 1 (icon), count.
std::optional<std::uint16_t> directory_count(const Bytes& bytes) {
    const auto reserved = bytes.u16(0);
    const auto type = bytes.u16(2);
    const auto count = bytes.u16(4);
    // A zero count is refused too, so callers can rely on at least one entry being claimed. The
    // reserved word also keeps PE files out, because their first two bytes are "MZ".
    if (!reserved || !type || !count || *reserved != 0 || *type != 1 || *count == 0) {
        return std::nullopt;
    }
    return count;
}

// Reads the first eight bytes of an entry, which .ico directories and icon group resources lay out
// alike. What follows differs, so the caller supplies offset and length. The bytes at `at` must be
// readable, because the optionals are dereferenced without a test.
DirectoryEntry entry_sizes(const Bytes& bytes, std::size_t at, std::uint64_t offset,
                           std::uint32_t length) {
    const std::uint8_t width = *bytes.u8(at);
    const std::uint8_t height = *bytes.u8(at + 1);
    const std::uint8_t colours = *bytes.u8(at + 2);
    const std::uint16_t bits = *bytes.u16(at + 6);
    // The size fields are single bytes, so 256 does not fit and is stored as 0.
    return {width == 0 ? 256u : width, height == 0 ? 256u : height,
            bits != 0 ? bits : bits_from_colours(colours), offset, length};
}

// ---- .ico files -----------------------------------------------------------

std::optional<std::vector<DirectoryEntry>> ico_entries(const Bytes& file) {
    const auto count = directory_count(file);
    // The header takes 6 bytes and each entry 16, so three entries need 54 bytes. The whole table
    // must fit before any entry is read.
    if (!count || !file.has(6, std::size_t{*count} * 16)) {
        return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    for (std::size_t i = 0; i < *count; ++i) {
        const std::size_t at = 6 + i * 16;
        const std::uint32_t length = *file.u32(at + 8);
        const std::uint32_t offset = *file.u32(at + 12);
        // An entry with no data, or with data outside the file, is dropped by itself and the
        // others stay usable. The list may therefore end up empty, which best_entry answers with
        // nothing.
        if (length != 0 && file.has(offset, length)) {
            entries.push_back(entry_sizes(file, at, offset, length));
        }
    }
    return entries;
}

// ---- PE resources ---------------------------------------------------------

struct Section {
    // Virtual addresses are relative to the loaded image, raw ones to the file. The virtual size
    // may exceed the raw size; the excess has no bytes in the file.
    std::uint32_t virtual_address;
    std::uint32_t virtual_size;
    std::uint32_t raw_size;
    std::uint32_t raw_offset;
};

// Reads the resource tree of a PE file, which has three levels: type, then id, then language,
// whose entries lead to the data. Objects come from open, which loads the section table and finds
// the tree's root; the lookups depend on both.
class PeFile {
public:
    static std::optional<PeFile> open(const Bytes& file) {
        // 64 bytes are just enough for the four-byte field at 0x3C, which holds the offset of the
        // PE header. An empty optional compares unequal to a number, so a failed read is rejected
        // here and at the next signature as well.
        if (file.size() < 64 || file.u16(0) != 0x5A4D) {  // "MZ"
            return std::nullopt;
        }
        const std::uint32_t pe = *file.u32(0x3C);
        if (file.u32(pe) != 0x00004550) {  // "PE\0\0"
            return std::nullopt;
        }
        const auto section_count = file.u16(pe + 6);
        const auto optional_size = file.u16(pe + 20);
        // The optional header follows the 4-byte signature and the 20-byte file header.
        const std::size_t optional_at = std::size_t{pe} + 24;
        const auto magic = file.u16(optional_at);
        if (!section_count || !optional_size || !magic) {
            return std::nullopt;
        }
        std::size_t directories_at;
        std::size_t count_at;
        if (*magic == 0x10b) {  // PE32
            count_at = optional_at + 92;
            directories_at = optional_at + 96;
        } else if (*magic == 0x20b) {  // PE32+
            count_at = optional_at + 108;
            directories_at = optional_at + 112;
        } else {
            return std::nullopt;
        }
        const auto directory_count = file.u32(count_at);
        // The resource table is the third data directory, index 2, at 8 bytes each. The directory
        // count must reach it and the optional header must contain it: at least 96 + 16 + 8 = 120
        // bytes for PE32, and 136 for PE32+.
        const std::size_t resource_entry = directories_at + 2 * 8;
        if (!directory_count || *directory_count < 3 ||
            resource_entry + 8 > optional_at + *optional_size) {
            return std::nullopt;
        }
        PeFile pe_file(file);
        const std::uint64_t sections_at = optional_at + *optional_size;
        for (std::size_t i = 0; i < *section_count; ++i) {
            const std::uint64_t at = sections_at + i * 40;
            if (!file.has(at, 40)) {
                return std::nullopt;
            }
            // The values follow the field order of Section, not their order in the file, where the
            // virtual size (8) comes before the virtual address (12).
            pe_file.sections_.push_back(
                {*file.u32(at + 12), *file.u32(at + 8), *file.u32(at + 16), *file.u32(at + 20)});
        }
        const auto resource_rva = file.u32(resource_entry);
        const auto resource_size = file.u32(resource_entry + 4);
        if (!resource_rva || *resource_rva == 0 || !resource_size) {
            return std::nullopt;
        }
        // Needs the sections filled in above, since they map the address to a file offset. The 16
        // bytes are the fixed header of the root directory.
        const auto resource_offset = pe_file.offset_of(*resource_rva, 16);
        if (!resource_offset) {
            return std::nullopt;
        }
        pe_file.resources_ = *resource_offset;
        return pe_file;
    }

    struct Location {
        std::uint64_t offset;
        std::uint32_t length;
    };
    // The language directory of each id of one resource type: the first entry with
    // the id counts, as the system's lookup takes it; nothing for a malformed one.
    using IdIndex = std::unordered_map<std::uint16_t, std::optional<std::uint64_t>>;

    // The data of the first resource of the type (named entries first, as the
    // directory orders them), in its first language.
    std::optional<Location> first_resource(std::uint16_t type) const {
        // The first level is searched by type number; below it the first entry is taken at each
        // level, whatever its name or id.
        const auto names = find_id(resources_, type);
        const auto languages = names ? first_entry(*names, false) : std::nullopt;
        return languages ? first_language(*languages) : std::nullopt;
    }

    // Every id of the type, read in one pass over its directory: lookups by id then
    // cost the same however many entries the directory claims.
    IdIndex index_of(std::uint16_t type) const {
        IdIndex index;
        const auto names = find_id(resources_, type);
        const auto entries = names ? directory_entries(*names) : std::nullopt;
        if (entries) {
            for (const auto& [name, target] : *entries) {
                if ((name & kNamedFlag) == 0) {
                    // try_emplace leaves an existing key alone, so the first entry with an id
                    // wins. A malformed first entry is stored as an empty value and still hides
                    // later ones with the same id.
                    index.try_emplace(static_cast<std::uint16_t>(name & 0xffff),
                                      target_of(target, false));
                }
            }
        }
        return index;
    }

    std::optional<Location> resource(const IdIndex& index, std::uint16_t id) const {
        const auto found = index.find(id);
        // Two ways to fail: the id is absent, or it is present with an empty value because its
        // entry was malformed.
        return found != index.end() && found->second ? first_language(*found->second)
                                                     : std::nullopt;
    }

private:
    explicit PeFile(const Bytes& file) : file_(file) {}

    // Turns an address in the loaded image into a file offset, and requires `length` bytes stored
    // from there on. With a section at virtual address 0x3000 and raw offset 0x1800, address
    // 0x3010 gives 0x1810. The first section that covers the address decides; later ones are not
    // tried.
    std::optional<std::uint64_t> offset_of(std::uint32_t rva, std::uint32_t length) const {
        for (const auto& s : sections_) {
            // The larger of the two sizes decides whether the address belongs to this section;
            // whether the file really stores those bytes is tested separately below.
            const std::uint64_t extent = std::max(s.virtual_size, s.raw_size);
            if (rva >= s.virtual_address && rva - s.virtual_address < extent) {
                const std::uint64_t within = rva - s.virtual_address;
                if (within + length > s.raw_size) {
                    return std::nullopt;  // beyond the bytes stored in the file
                }
                const std::uint64_t offset = s.raw_offset + within;
                if (!file_.has(offset, length)) {
                    return std::nullopt;
                }
                return offset;
            }
        }
        return std::nullopt;
    }

    // The number of entries of the directory at `at`; nothing unless all of them
    // lie inside the file, so that no count can claim more work than the file holds.
    std::optional<std::uint32_t> entry_count(std::uint64_t at) const {
        const auto named = file_.u16(at + 12);
        const auto ids = file_.u16(at + 14);
        if (!named || !ids) {
            return std::nullopt;
        }
        // Named and numbered entries lie in one table, the named ones first, after the 16-byte
        // header. Widening first lets the sum of two 16-bit counts exceed 65535.
        const std::uint32_t count = std::uint32_t{*named} + *ids;
        return file_.has(at + 16, std::uint64_t{count} * 8) ? std::optional(count) : std::nullopt;
    }

    // (name, target) of every entry, in one read.
    std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> directory_entries(
        std::uint64_t at) const {
        const auto count = entry_count(at);
        // The product fits 32 bits: two counts of 65535 make 131070 entries, or 1048560 bytes,
        // which is also below the limit of copy.
        const auto table = count ? file_.copy(at + 16, *count * 8) : std::nullopt;
        if (!table) {
            return std::nullopt;
        }
        const MemorySource source(*table);
        const Bytes bytes(source);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries(*count);
        for (std::size_t i = 0; i < *count; ++i) {
            // The table holds exactly count * 8 bytes in memory, so these reads stay inside it and
            // the optionals are set.
            entries[i] = {*bytes.u32(i * 8), *bytes.u32(i * 8 + 4)};
        }
        return entries;
    }

    // The file offset an entry leads to: its subdirectory, or its data entry when
    // `leaf`; nothing for a tree a level too deep or too shallow.
    std::optional<std::uint64_t> target_of(std::uint32_t target, bool leaf) const {
        const bool is_directory = (target & kDirectoryFlag) != 0;
        if (is_directory == leaf) {
            return std::nullopt;
        }
        // Offsets count from the root of the resource tree, not from the directory that holds the
        // entry: 0x80000030 means the subdirectory 0x30 bytes after resources_. The flag has to be
        // masked off first.
        const std::uint64_t offset = resources_ + (target & ~kDirectoryFlag);
        // A directory header and a data entry are both 16 bytes long, so one check serves both
        // cases.
        if (!file_.has(offset, 16)) {
            return std::nullopt;
        }
        return offset;
    }

    // Where the first entry with the id leads (a subdirectory).
    std::optional<std::uint64_t> find_id(std::uint64_t at, std::uint16_t id) const {
        const auto entries = directory_entries(at);
        if (!entries) {
            return std::nullopt;
        }
        for (const auto& [name, target] : *entries) {
            if ((name & kNamedFlag) == 0 && (name & 0xffff) == id) {
                // The search ends at the first match even when its target is malformed, in line
                // with index_of.
                return target_of(target, false);
            }
        }
        return std::nullopt;
    }

    // Where the directory's first entry, named ones included, leads.
    std::optional<std::uint64_t> first_entry(std::uint64_t at, bool leaf) const {
        const auto count = entry_count(at);
        // The first entry starts 16 bytes in, and its target is its second word, hence 20. An
        // empty directory has no such word, so the count is tested first.
        const auto target = count && *count > 0 ? file_.u32(at + 20) : std::nullopt;
        return target ? target_of(*target, leaf) : std::nullopt;
    }

    // The data of a language directory's first entry.
    std::optional<Location> first_language(std::uint64_t languages) const {
        const auto data_entry = first_entry(languages, true);
        if (!data_entry) {
            return std::nullopt;
        }
        // Unlike the offsets in the tree, a data entry holds an address in the loaded image, so it
        // must pass through offset_of.
        const auto rva = file_.u32(*data_entry);
        const auto size = file_.u32(*data_entry + 4);
        if (!rva || !size || *size == 0) {
            return std::nullopt;
        }
        const auto offset = offset_of(*rva, *size);
        return offset ? std::optional(Location{*offset, *size}) : std::nullopt;
    }

    Bytes file_;
    std::vector<Section> sections_;
    std::uint64_t resources_ = 0;
};

std::optional<std::vector<DirectoryEntry>> pe_entries(const Bytes& file) {
    const auto pe = PeFile::open(file);
    if (!pe) {
        return std::nullopt;
    }
    // Only the first icon group is considered; its data is an icon directory much like the start
    // of an .ico file.
    const auto group_at = pe->first_resource(kResourceGroupIcon);
    const auto group_data = group_at ? file.copy(group_at->offset, group_at->length) : std::nullopt;
    if (!group_data) {
        return std::nullopt;
    }
    const MemorySource group_source(*group_data);
    const Bytes group(group_source);
    const auto count = directory_count(group);
    // Group entries take 14 bytes rather than 16, because they end in a two-byte resource id where
    // .ico files have a four-byte file offset.
    if (!count || !group.has(6, std::size_t{*count} * 14)) {
        return std::nullopt;
    }
    const auto icons = pe->index_of(kResourceIcon);
    std::vector<DirectoryEntry> entries;
    for (std::size_t i = 0; i < *count; ++i) {
        const std::size_t at = 6 + i * 14;
        // Offset and length come from the image resource itself, not from the length the group
        // entry states. Entries whose image cannot be found are skipped.
        if (const auto image = pe->resource(icons, *group.u16(at + 12))) {
            entries.push_back(entry_sizes(group, at, image->offset, image->length));
        }
    }
    return entries;
}

// ---- image decoding -------------------------------------------------------

bool is_png(std::span<const std::uint8_t> data) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return data.size() >= sizeof kSignature &&
           std::equal(std::begin(kSignature), std::end(kSignature), data.begin());
}

std::optional<BgraImage> decode_png(std::span<const std::uint8_t> data) {
    auto rgba = png_decode_rgba(data);
    if (!rgba || rgba->width > kMaxIconSide || rgba->height > kMaxIconSide) {
        return std::nullopt;
    }
    BgraImage image{rgba->width, rgba->height, std::move(rgba->pixels)};
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        // Swapping red and blue turns RGBA into BGRA in place; green and alpha already sit where
        // they belong.
        std::swap(image.pixels[i], image.pixels[i + 2]);
    }
    return image;
}

// A DIB as icons store it: the header, a palette, the colour (XOR) rows bottom
// first, then the AND mask, with the header's height counting both.
std::optional<BgraImage> decode_dib(std::span<const std::uint8_t> data) {
    const MemorySource source(data);
    const Bytes dib(source);
    const auto header_size = dib.u32(0);
    // The fields read below end at byte 36, so a header of at least 40 bytes that lies inside the
    // data makes all of those reads succeed.
    if (!header_size || *header_size < 40 || !dib.has(0, *header_size)) {
        return std::nullopt;
    }
    const auto width = static_cast<std::int32_t>(*dib.u32(4));
    const auto double_height = static_cast<std::int32_t>(*dib.u32(8));
    const std::uint16_t bits = *dib.u16(14);
    const std::uint32_t compression = *dib.u32(16);
    const std::uint32_t colours_used = *dib.u32(32);
    // Negative values fail here, so rows stored top first are not accepted. A height of 1 would
    // halve to no rows at all. Compressed data is refused, since the loops below read plain
    // pixels.
    if (width <= 0 || double_height <= 1 || static_cast<std::uint32_t>(width) > kMaxIconSide ||
        static_cast<std::uint32_t>(double_height / 2) > kMaxIconSide || compression != 0) {
        return std::nullopt;
    }
    if (bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return std::nullopt;  // 1-bit icons are monochrome: no colour bitmap at all
    }
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(double_height / 2);
    // A colour count of 0, or one too large for the depth, means a full palette: 8 bits with 0
    // gives 256 colours, or 1024 bytes. The rows start right after it, so a wrong size would shift
    // the whole image.
    const std::size_t palette_size =
        bits <= 8 ? (colours_used != 0 && colours_used < (1u << bits) ? colours_used : 1u << bits)
                  : 0;
    const std::size_t palette_at = *header_size;
    const std::size_t rows_at = palette_at + palette_size * 4;
    // Rows are padded to four bytes: 17 pixels of 24 bits fill 51 bytes and take up 52.
    const std::size_t stride = (std::size_t{w} * bits + 31) / 32 * 4;
    // Covers the colour rows, the last bytes the loop reads; data without the mask behind them
    // still passes.
    if (!dib.has(rows_at, stride * h)) {
        return std::nullopt;
    }

    BgraImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t row = 0; row < h; ++row) {
        // Flips the rows: with 32 of them, the top row of the result comes from stored row 31.
        const std::uint8_t* source = data.data() + rows_at + (h - 1 - row) * stride;
        std::uint8_t* target = image.pixels.data() + std::size_t{row} * w * 4;
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* out = target + std::size_t{x} * 4;
            switch (bits) {
                case 32:
                    std::copy_n(source + x * 4, 4, out);
                    break;
                case 24:
                    std::copy_n(source + x * 3, 3, out);
                    out[3] = 0;
                    break;
                case 16: {
                    const unsigned value = source[x * 2] | source[x * 2 + 1] << 8;  // 5-5-5
                    // Repeats the top bits in the low ones so that the full range is reached: 31
                    // becomes 248 | 7 = 255, where the shift alone would stop at 248.
                    const auto expand = [](unsigned v) {
                        return static_cast<std::uint8_t>(v << 3 | v >> 2);
                    };
                    out[0] = expand(value & 0x1f);
                    out[1] = expand(value >> 5 & 0x1f);
                    out[2] = expand(value >> 10 & 0x1f);
                    out[3] = 0;
                    break;
                }
                default: {
                    const unsigned per_byte = 8 / bits;
                    const unsigned byte = source[x / per_byte];
                    // The leftmost pixel sits in the high bits. At 4 bits, pixel 0 is shifted by 4
                    // and pixel 1 by 0; at 8 bits the shift is 0 throughout.
                    const unsigned shift = (per_byte - 1 - x % per_byte) * bits;
                    const std::size_t index = byte >> shift & ((1u << bits) - 1);
                    // A palette may be shorter than the depth allows. An index beyond it gives
                    // black instead of picking up bytes of the rows that follow.
                    if (index < palette_size) {
                        std::copy_n(data.data() + palette_at + index * 4, 3, out);
                    } else {
                        std::fill_n(out, 3, 0);
                    }
                    out[3] = 0;
                }
            }
        }
    }
    return image;
}

// 1-D weights of the source pixels that cover each target pixel.
struct Span1D {
    // weights[i] belongs to source pixel first + i.
    std::uint32_t first;
    std::vector<double> weights;
};

// Each target pixel covers source / target source pixels, and a weight is the length of the
// overlap. From 48 to 32 the scale is 1.5: target 0 gets weights 1 and 0.5 from pixel 0 on, target
// 1 gets 0.5 and 1 from pixel 1 on. Weights add up to about the scale, not to 1, so the user must
// divide by their sum.
std::vector<Span1D> coverage(std::uint32_t source, std::uint32_t target) {
    std::vector<Span1D> spans(target);
    const double scale = static_cast<double>(source) / target;
    for (std::uint32_t t = 0; t < target; ++t) {
        const double begin = t * scale;
        const double end = (t + 1) * scale;
        auto& span = spans[t];
        span.first = static_cast<std::uint32_t>(begin);
        // The bound on source keeps the last span inside the image even if rounding puts `end`
        // slightly above it.
        for (std::uint32_t s = span.first; s < source && s < end; ++s) {
            const double overlap = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            span.weights.push_back(overlap > 0 ? overlap : 0);
        }
    }
    return spans;
}

}  // namespace

bool MemorySource::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
        return false;
    }
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
}

std::optional<BgraImage> first_icon(const ByteSource& file, std::uint32_t side) {
    const Bytes bytes(file);
    auto entries = pe_entries(bytes);
    // Reached for anything that yields no PE icon list. A list that exists but is empty does not
    // lead here and ends in nothing from best_entry.
    if (!entries) {
        entries = ico_entries(bytes);
    }
    if (!entries) {
        return std::nullopt;
    }
    const auto entry = best_entry(*entries, side);
    if (!entry) {
        return std::nullopt;
    }
    const auto data = bytes.copy(entry->offset, entry->length);
    if (!data) {
        return std::nullopt;
    }
    // The bytes themselves decide the format, as the directory entry does not tell whether it
    // holds a PNG or a DIB.
    return is_png(*data) ? decode_png(*data) : decode_dib(*data);
}

// Column and row weights are computed once per axis, and their product is the share of a source
// pixel in a target pixel.
BgraImage resample(const BgraImage& image, std::uint32_t side) {
    if (image.width == side && image.height == side) {
        return image;
    }
    const auto columns = coverage(image.width, side);
    const auto rows = coverage(image.height, side);
    BgraImage out{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
    for (std::uint32_t ty = 0; ty < side; ++ty) {
        for (std::uint32_t tx = 0; tx < side; ++tx) {
            double weighted[3] = {};  // colour times alpha
            double plain[3] = {};
            double alpha = 0;
            double total = 0;
            for (std::size_t j = 0; j < rows[ty].weights.size(); ++j) {
                for (std::size_t i = 0; i < columns[tx].weights.size(); ++i) {
                    const double w = rows[ty].weights[j] * columns[tx].weights[i];
                    const std::uint8_t* p =
                        image.pixels.data() +
                        ((std::size_t{rows[ty].first} + j) * image.width + columns[tx].first + i) *
                            4;
                    for (int c = 0; c < 3; ++c) {
                        // Weighting by alpha keeps transparent pixels from tinting the result. An
                        // opaque red pixel and a transparent black one in equal parts give full
                        // red (255) at alpha 128, where a plain average would darken the red to
                        // half.
                        weighted[c] += w * p[c] * p[3];
                        plain[c] += w * p[c];
                    }
                    alpha += w * p[3];
                    total += w;
                }
            }
            std::uint8_t* o = out.pixels.data() + (std::size_t{ty} * side + tx) * 4;
            for (int c = 0; c < 3; ++c) {
                // Without any alpha, plain averages: the colour must survive transparency.
                const double value = alpha > 0 ? weighted[c] / alpha : plain[c] / total;
                // Adding 0.5 makes the cast round to the nearest value. The clamp must come before
                // the cast, because converting a double outside the range of the target type is
                // undefined.
                o[c] = static_cast<std::uint8_t>(std::clamp(value + 0.5, 0.0, 255.0));
            }
            o[3] = static_cast<std::uint8_t>(std::clamp(alpha / total + 0.5, 0.0, 255.0));
        }
    }
    return out;
}

}  // namespace mirvak::platform::icon_resources
