#pragma once
// The embedded pages as compiled into the program: one brotli stream per URL
// path, indexed by a perfect hash built when the program is built, so that a
// lookup hashes the key twice and compares one entry.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace mirvak {

struct AssetEntry {
    std::string_view key;  // URL path from the root, such as "/loader/index.html"; empty slot: ""
    std::span<const std::uint8_t> stream;  // one brotli stream
};

// Seeded FNV-1a with a final mix; the generator and the lookup must agree on it.
constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint32_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ull ^ (std::uint64_t{seed} * 0x9e3779b97f4a7c15ull);
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

class AssetTable {
public:
    // slots: one per hash value (empty slots have an empty key); displacements:
    // the second-level seed of each first-level bucket.
    constexpr AssetTable(std::span<const AssetEntry> slots,
                         std::span<const std::uint32_t> displacements)
        : slots_(slots), displacements_(displacements) {}

    // The compressed stream stored under exactly this key, or null.
    constexpr const AssetEntry* find(std::string_view key) const {
        if (slots_.empty() || displacements_.empty() || key.empty()) {
            return nullptr;
        }
        const std::uint32_t seed = displacements_[asset_key_hash(key, 0) % displacements_.size()];
        const AssetEntry& entry = slots_[asset_key_hash(key, seed) % slots_.size()];
        return entry.key == key ? &entry : nullptr;
    }

    std::span<const AssetEntry> slots() const { return slots_; }

private:
    std::span<const AssetEntry> slots_;
    std::span<const std::uint32_t> displacements_;
};

// The table compiled into this program (generated at build time).
const AssetTable& embedded_assets();

}  // namespace mirvak
