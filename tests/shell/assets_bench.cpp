// Serving figures for the program's own embedded pages: every request
// decompresses its file again, so these are the costs a page load pays.

#include <benchmark/benchmark.h>

#include "shell/assets.hpp"

namespace mirvak::shell {
namespace {

// Picks the key with the longest compressed stream, which need not be the longest file once
// decompressed. Slots with an empty key are unused, and on a tie the earlier slot wins.
std::string largest_key() {
    std::string key;
    std::size_t size = 0;
    for (const auto& slot : embedded_assets().slots()) {
        if (!slot.key.empty() && slot.stream.size() > size) {
            size = slot.stream.size();
            key = slot.key;
        }
    }
    return key;
}

// Adds up the decompressed bodies over the iterations, as SetBytesProcessed wants a total; a
// failed request counts as zero bytes.
void serve(benchmark::State& state, const std::string& target) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto served = serve_asset(embedded_assets(), target);
        benchmark::DoNotOptimize(served);
        bytes += served.ok() ? served->body.size() : 0;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetLabel(target);
}

void BM_ServePageShell(benchmark::State& state) {
    serve(state, "/loader");
}
void BM_ServeLargestFile(benchmark::State& state) {
    serve(state, largest_key());
}
// Times a target with no file of its own, which is answered only after the other candidates have
// missed.
void BM_ServeMissingFlag(benchmark::State& state) {
    serve(state, "/img/countries/zz.png");
}
// Leaves decompression out, so the table lookup can be set against the serving figures.
void BM_LookupOnly(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(embedded_assets().find("/_nuxt/builds/latest.json"));
    }
}

BENCHMARK(BM_ServePageShell);
BENCHMARK(BM_ServeLargestFile);
BENCHMARK(BM_ServeMissingFlag);
BENCHMARK(BM_LookupOnly);

}  // namespace
}  // namespace mirvak::shell
