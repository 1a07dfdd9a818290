#pragma once
// Builds PE32+ files around a resource section laid out byte by byte, so that
// tests can give the icon reader well-formed programs and crafted ones alike.

#include <cstdint>
#include <vector>

#include "support/icon_files.hpp"

namespace mirvak::testing {

inline constexpr std::uint32_t kResourceSectionRva = 0x1000;
inline constexpr std::uint32_t kResourceSectionAt = 0x200;  // in the file
inline constexpr std::uint32_t kSubdirectory = 0x80000000;
inline constexpr std::uint16_t kIconType = 3;
inline constexpr std::uint16_t kIconGroupType = 14;

// A resource section under construction; offsets count from its start.
class ResourceSection {
public:
    // Room for a directory with this many named and id entries, filled by set_entry.
    std::uint32_t directory(std::uint16_t named, std::uint16_t ids) {
        const auto at = static_cast<std::uint32_t>(bytes.size());
        bytes.resize(bytes.size() + 16 + (std::size_t{named} + ids) * 8, 0);
        put_at(at + 12, named, 2);
        put_at(at + 14, ids, 2);
        return at;
    }
    void set_entry(std::uint32_t directory, std::uint32_t index, std::uint32_t name,
                   std::uint32_t target) {
        put_at(directory + 16 + index * 8, name, 4);
        put_at(directory + 20 + index * 8, target, 4);
    }
    // The bytes, then a data entry that points at them; gives the entry's offset.
    std::uint32_t data(const Bytes& content) {
        const auto at = static_cast<std::uint32_t>(bytes.size());
        bytes.insert(bytes.end(), content.begin(), content.end());
        bytes.resize((bytes.size() + 3) / 4 * 4, 0);
        const auto entry = static_cast<std::uint32_t>(bytes.size());
        put32(bytes, kResourceSectionRva + at);
        put32(bytes, static_cast<std::uint32_t>(content.size()));
        put32(bytes, 0);
        put32(bytes, 0);
        return entry;
    }

    Bytes bytes;

private:
    void put_at(std::size_t at, std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
};

// A PE32+ file whose only section is the resource section.
inline Bytes make_pe(const ResourceSection& resources) {
    Bytes out(0x40, 0);
    out[0] = 'M';
    out[1] = 'Z';
    out[0x3C] = 0x40;
    put32(out, 0x00004550);  // "PE\0\0"
    put16(out, 0x8664);
    put16(out, 1);  // sections
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put16(out, 240);  // optional header size
    put16(out, 0x22);
    const std::size_t optional_at = out.size();
    out.resize(optional_at + 240, 0);
    out[optional_at] = 0x0b;
    out[optional_at + 1] = 0x02;  // PE32+
    const auto put_at = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    put_at(optional_at + 108, 16);  // data directories
    put_at(optional_at + 112 + 2 * 8, kResourceSectionRva);
    put_at(optional_at + 112 + 2 * 8 + 4, static_cast<std::uint32_t>(resources.bytes.size()));
    const auto size = static_cast<std::uint32_t>(resources.bytes.size());
    for (const char c : {'.', 'r', 's', 'r', 'c', '\0', '\0', '\0'}) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    put32(out, size);
    put32(out, kResourceSectionRva);
    put32(out, size);
    put32(out, kResourceSectionAt);
    out.resize(out.size() + 16, 0);
    out.resize(kResourceSectionAt, 0);
    out.insert(out.end(), resources.bytes.begin(), resources.bytes.end());
    return out;
}

// An icon group's directory: the images' sizes and the ids of their icon resources.
inline Bytes make_icon_group(const std::vector<IconEntry>& icons, std::uint16_t first_id = 1) {
    Bytes out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<std::uint32_t>(icons.size()));
    for (std::size_t i = 0; i < icons.size(); ++i) {
        const auto& e = icons[i];
        out.push_back(static_cast<std::uint8_t>(e.width >= 256 ? 0 : e.width));
        out.push_back(static_cast<std::uint8_t>(e.height >= 256 ? 0 : e.height));
        out.push_back(0);
        out.push_back(0);
        put16(out, 1);
        put16(out, e.bit_count);
        put32(out, static_cast<std::uint32_t>(e.data.size()));
        put16(out, static_cast<std::uint32_t>(first_id + i));
    }
    return out;
}

// A program with one icon group (id 1) of these images, as resource compilers lay it out.
inline Bytes make_icon_pe(const std::vector<IconEntry>& icons) {
    ResourceSection section;
    const auto root = section.directory(0, 2);
    const auto icon_ids = section.directory(0, static_cast<std::uint16_t>(icons.size()));
    const auto group_ids = section.directory(0, 1);
    section.set_entry(root, 0, kIconType, icon_ids | kSubdirectory);
    section.set_entry(root, 1, kIconGroupType, group_ids | kSubdirectory);
    for (std::size_t i = 0; i < icons.size(); ++i) {
        const auto language = section.directory(0, 1);
        section.set_entry(icon_ids, static_cast<std::uint32_t>(i),
                          static_cast<std::uint32_t>(i + 1), language | kSubdirectory);
        section.set_entry(language, 0, 0x409, section.data(icons[i].data));
    }
    const auto language = section.directory(0, 1);
    section.set_entry(group_ids, 0, 1, language | kSubdirectory);
    section.set_entry(language, 0, 0x409, section.data(make_icon_group(icons)));
    return make_pe(section);
}

}  // namespace mirvak::testing
