// Build step: turns a folder of static pages into a C++ source holding the
// asset table. Each file becomes its own brotli stream (22-bit window); equal
// files share one stream; keys are indexed by a two-level perfect hash.
//
//   mirvak-asset-table <pages folder> <output .cpp>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/asset_table.hpp"

namespace fs = std::filesystem;

namespace {

struct File {
    std::string key;
    std::size_t stream;  // index into the distinct streams
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    std::size_t out_size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::nullopt;
    }
    out.resize(out_size);
    return out;
}

struct PerfectHash {
    std::vector<std::uint32_t> displacements;
    std::vector<int> slots;  // index into files, or -1
};

// Hash and displace: buckets are placed largest first, each with the first
// seed that sends all its keys to free, distinct slots.
std::optional<PerfectHash> build_hash(const std::vector<File>& files) {
    const std::size_t n = files.size();
    PerfectHash result;
    const std::size_t bucket_count = std::max<std::size_t>(1, (n + 1) / 2);
    const std::size_t slot_count = std::max<std::size_t>(1, n + n / 4 + 1);
    result.displacements.assign(bucket_count, 0);
    result.slots.assign(slot_count, -1);

    std::vector<std::vector<int>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) {
        buckets[mirvak::asset_key_hash(files[i].key, 0) % bucket_count].push_back(int(i));
    }
    std::vector<std::size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return buckets[a].size() > buckets[b].size();
    });

    for (std::size_t b : order) {
        if (buckets[b].empty()) {
            continue;
        }
        bool placed = false;
        for (std::uint32_t seed = 1; seed < 10'000'000 && !placed; ++seed) {
            std::vector<std::size_t> taken;
            bool fits = true;
            for (int file : buckets[b]) {
                const std::size_t slot = mirvak::asset_key_hash(files[file].key, seed) % slot_count;
                if (result.slots[slot] != -1 ||
                    std::find(taken.begin(), taken.end(), slot) != taken.end()) {
                    fits = false;
                    break;
                }
                taken.push_back(slot);
            }
            if (fits) {
                for (std::size_t k = 0; k < taken.size(); ++k) {
                    result.slots[taken[k]] = buckets[b][k];
                }
                result.displacements[b] = seed;
                placed = true;
            }
        }
        if (!placed) {
            return std::nullopt;
        }
    }
    return result;
}

std::string cpp_string_literal(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <pages folder> <output .cpp>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path output = argv[2];
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        std::fprintf(stderr, "asset-table: %s is not a folder\n", root.c_str());
        return 1;
    }

    std::vector<fs::path> paths;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) {
            paths.push_back(item.path());
        }
    }
    std::sort(paths.begin(), paths.end());

    std::vector<File> files;
    std::vector<std::string> streams;
    std::map<std::string, std::size_t> stream_of_content;
    std::size_t raw_total = 0;
    for (const auto& path : paths) {
        std::string key = "/" + fs::relative(path, root).generic_string();
        std::string content = read_file(path);
        raw_total += content.size();
        auto [it, inserted] = stream_of_content.try_emplace(content, streams.size());
        if (inserted) {
            auto compressed = compress(content);
            if (!compressed) {
                std::fprintf(stderr, "asset-table: cannot compress %s\n", path.c_str());
                return 1;
            }
            streams.push_back(std::move(*compressed));
        }
        files.push_back({std::move(key), it->second});
    }

    auto hash = build_hash(files);
    if (!hash) {
        std::fprintf(stderr, "asset-table: no perfect hash found\n");
        return 1;
    }

    std::ostringstream out;
    std::size_t stored_total = 0;
    out << "// Generated by tools/asset-table from the pages' static build. Do not edit.\n"
        << "// " << files.size() << " files, " << streams.size() << " distinct streams.\n"
        << "#include \"app/asset_table.hpp\"\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < streams.size(); ++i) {
        stored_total += streams[i].size();
        out << "constexpr std::uint8_t kStream" << i << "[] = {";
        for (std::size_t k = 0; k < streams[i].size(); ++k) {
            out << (k % 24 == 0 ? "\n    " : "") << unsigned(std::uint8_t(streams[i][k])) << ",";
        }
        out << "\n};\n";
    }
    out << "\nconstexpr mirvak::AssetEntry kSlots[] = {\n";
    for (int file : hash->slots) {
        if (file < 0) {
            out << "    {},\n";
        } else {
            out << "    {" << cpp_string_literal(files[file].key) << ", kStream"
                << files[file].stream << "},\n";
        }
    }
    out << "};\n\nconstexpr std::uint32_t kDisplacements[] = {";
    for (std::size_t b = 0; b < hash->displacements.size(); ++b) {
        out << (b % 12 == 0 ? "\n    " : " ") << hash->displacements[b] << "u,";
    }
    out << "\n};\n\n}  // namespace\n\n"
        << "const mirvak::AssetTable& mirvak::embedded_assets() {\n"
        << "    static constexpr AssetTable table(kSlots, kDisplacements);\n"
        << "    return table;\n}\n";

    // Rewrite only on change so that an unchanged site does not rebuild the program.
    const std::string text = out.str();
    if (!fs::exists(output) || read_file(output) != text) {
        std::ofstream file(output, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file) {
            std::fprintf(stderr, "asset-table: cannot write %s\n", output.c_str());
            return 1;
        }
    }
    std::printf("asset-table: %zu files (%zu bytes) in %zu streams (%zu bytes)\n", files.size(),
                raw_total, streams.size(), stored_total);
    return 0;
}
