// What the update check's local work costs: hashing a program folder with all
// files in flight at once, scrambling a payload, decoding a reply body.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "support/update_stand_in.hpp"
#include "updater/body_text.hpp"
#include "updater/scan.hpp"
#include "updater/scramble.hpp"

namespace mirvak::updater {
namespace {

// The console lines of the scan go to /dev/null while it is measured.
class QuietStdout {
public:
    QuietStdout() : saved_(::dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

// A folder of `files` files of `size` bytes each, hashed by one scan.
void ScanProgramFolder(benchmark::State& state) {
    testing::TempDir folder;
    const auto files = static_cast<int>(state.range(0));
    const auto size = static_cast<std::size_t>(state.range(1));
    const std::string content(size, 'x');
    for (int i = 0; i < files; ++i) {
        testing::write_file(folder.path() / ("d" + std::to_string(i % 7)) / std::to_string(i),
                            content);
    }
    std::size_t entries = 0;
    {
        QuietStdout quiet;
        for (auto _ : state) {
            auto result = testing::run_task(scan_client_dir(folder.path()));
            entries = result.ok() ? result->size() : 0;
        }
    }
    state.counters["files"] = static_cast<double>(entries);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * files *
                            static_cast<std::int64_t>(size));
}
BENCHMARK(ScanProgramFolder)
    ->Args({500, 4 << 10})
    ->Args({40, 4 << 20})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void ScrambleRoundTrip(benchmark::State& state) {
    const std::string key(64, 'a');
    const std::string payload(static_cast<std::size_t>(state.range(0)), '{');
    for (auto _ : state) {
        auto scrambled = encrypt_data(payload, key);
        benchmark::DoNotOptimize(decrypt_data(*scrambled, key));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(ScrambleRoundTrip)->Arg(64 << 10)->Arg(4 << 20);

void DecodeReplyBody(benchmark::State& state) {
    const std::optional<std::string> content_type = "text/plain; charset=windows-1251";
    const std::string body(1 << 20, '\xCF');
    for (auto _ : state)
        benchmark::DoNotOptimize(decode_body_text(content_type, body));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(DecodeReplyBody);

}  // namespace
}  // namespace mirvak::updater
