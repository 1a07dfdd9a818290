// What one program-list collection costs, and its parts: the reason the list is
// reused for three seconds.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "handlers/process_handler.hpp"
#include "support/icon_files.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak {
namespace {

void CollectRunningPrograms(benchmark::State& state) {
    std::size_t listed = 0;
    for (auto _ : state) {
        listed = collect_processes().size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["programs"] = static_cast<double>(listed);
}
BENCHMARK(CollectRunningPrograms)->Unit(benchmark::kMillisecond);

void SnapshotOnly(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::list_processes());
    }
}
BENCHMARK(SnapshotOnly)->Unit(benchmark::kMillisecond);

// An icon file with the usual sizes, read, scaled, encoded and written as base64.
void IconOfAFile(benchmark::State& state) {
    testing::ScratchDir dir;
    const auto pattern = [](std::uint32_t x, std::uint32_t y) { return 0xff000000u | x << 8 | y; };
    const auto ico = testing::make_ico({
        {16, 16, 32, testing::make_dib(16, 16, 32, testing::make_bgra(16, 16, pattern))},
        {48, 48, 32, testing::make_dib(48, 48, 32, testing::make_bgra(48, 48, pattern))},
        {256, 256, 32, testing::make_png(256, 256, testing::make_bgra(256, 256, pattern))},
    });
    const auto path = dir / "app.ico";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(exe_icon_base64(path.string()));
    }
}
BENCHMARK(IconOfAFile)->Unit(benchmark::kMicrosecond);

// Exclusion, logo fallback and the case-insensitive sort over a fixed snapshot of
// pids that do not exist, so that only the list's own work is measured.
void SortFiveHundredPrograms(benchmark::State& state) {
    std::vector<platform::ProcessEntry> snapshot;
    for (std::uint32_t i = 0; i < 500; ++i) {
        snapshot.push_back({0x7ff00000 + i, (i % 3 == 0 ? "Program" : "program") +
                                                std::to_string(i * 7919 % 500) + ".exe"});
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(collect_processes(snapshot));
    }
}
BENCHMARK(SortFiveHundredPrograms)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mirvak
