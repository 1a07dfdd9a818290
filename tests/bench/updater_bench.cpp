// What the update check's local work costs: hashing a program folder with all
// files in flight at once, scrambling a payload, decoding a reply body.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/update_stand_in.hpp"
#include "updater/body_text.hpp"
#include "updater/scan.hpp"
#include "updater/scramble.hpp"

namespace mirvak::updater {
namespace {

// The console lines of the scan go to /dev/null while it is measured.
class QuietStdout {
public:
    // Works on the descriptor, so output is silenced however it is written. The copy of the old
    // target must be taken before dup2 replaces it.
    QuietStdout() : saved_(::dup(STDOUT_FILENO)) {
        // Text buffered earlier still belongs on the real output, so it is written before the
        // switch.
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout() {
        // Pushes the text buffered during the scan into /dev/null; left in the buffer, it would
        // appear on the console after the switch back.
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    // The duplicate of the original standard output, owned here and closed by the destructor.
    int saved_;
};

// A folder of `files` files of `size` bytes each, hashed by one scan.
void ScanProgramFolder(benchmark::State& state) {
    testing::ScratchDir folder;
    const auto files = static_cast<int>(state.range(0));
    const auto size = static_cast<std::size_t>(state.range(1));
    const std::string content(size, 'x');
    for (int i = 0; i < files; ++i) {
        // Spreads the files over seven subfolders, d0 to d6: file 9 becomes d2/9.
        testing::write_file(folder.path() / ("d" + std::to_string(i % 7)) / std::to_string(i),
                            content);
    }
    std::size_t entries = 0;
    {
        // Its scope closes right after the loop, so standard output is back before the benchmark's
        // results are reported.
        QuietStdout quiet;
        for (auto _ : state) {
            auto result = testing::run_task(scan_client_dir(folder.path()));
            // A failed scan shows up as 0 in the files counter instead of stopping the run.
            entries = result.ok() ? result->size() : 0;
        }
    }
    state.counters["files"] = static_cast<double>(entries);
    // The cast comes first so that the product is computed in 64 bits: 40 files of 4 MiB are
    // 167772160 bytes per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * files *
                            static_cast<std::int64_t>(size));
}
// Wall time is the measure, because the calling thread's processor time would miss hashing done on
// other threads.
BENCHMARK(ScanProgramFolder)
    ->Args({500, 4 << 10})
    ->Args({40, 4 << 20})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A manifest-like JSON payload of the given size.
std::string json_payload(std::size_t size) {
    // Two adjacent raw strings that join in the middle of the checksum. The doubled backslash
    // stays doubled, as JSON needs it.
    const std::string entry =
        R"({"name":"mirvak-vpn.exe","checksum":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca)"
        R"(495991b7852b855","localPath":"resources\\mirvak-vpn.exe"},)";
    std::string payload;
    while (payload.size() < size) {
        payload += entry;
    }
    // Cuts the overshoot of at most one entry, so the text can end in mid-entry; only its length
    // and look matter, not that it parses.
    payload.resize(size);
    return payload;
}

// Hex digits spelling the bytes 0 to 31, the same values the plain-loop floor puts in its key.
const std::string kBenchKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

void ScrambleRoundTrip(benchmark::State& state) {
    const std::string payload = json_payload(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto scrambled = encrypt_data(payload, kBenchKey);
        benchmark::DoNotOptimize(decrypt_data(*scrambled, kBenchKey));
    }
    // Counts the payload once per iteration, although it is scrambled and unscrambled; the floor
    // counts likewise, so the two rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(ScrambleRoundTrip)->Arg(64 << 10)->Arg(4 << 20);

// The floor for the round trip above: the same work as a plain loop in C, with
// fresh output buffers and no checks but the digits'.
extern "C" {
// XORs with the 32-byte key, repeated, and writes two lowercase hex digits per byte, high half
// first. 0x41 at index 1 with key byte 0x01 gives 0x40, written as "40". The result has 2 * n
// characters, no terminator, and is freed by the caller.
static char* plain_scramble(const unsigned char* in, size_t n, const unsigned char* key) {
    static const char digits[] = "0123456789abcdef";
    char* out = static_cast<char*>(malloc(2 * n));
    for (size_t i = 0; i < n; i++) {
        const unsigned char b = in[i] ^ key[i % 32];
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 15];
    }
    return out;
}
// Gives 0 to 15 for a hex digit of either case, so 'b' is 11, and -1 for anything else.
static int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
// Reverses plain_scramble: "40" at index 1 becomes 0x40, and XOR with 0x01 restores 0x41. A bad
// digit frees the buffer and returns null; otherwise the caller frees the result.
static unsigned char* plain_unscramble(const char* in, size_t n, const unsigned char* key) {
    unsigned char* out = static_cast<unsigned char*>(malloc(n / 2));
    for (size_t i = 0; i < n / 2; i++) {
        const int high = digit_value(in[2 * i]);
        const int low = digit_value(in[2 * i + 1]);
        if (high < 0 || low < 0) {
            free(out);
            return nullptr;
        }
        out[i] = static_cast<unsigned char>((high << 4 | low) ^ key[i % 32]);
    }
    return out;
}
}

void ScramblePlainLoopFloor(benchmark::State& state) {
    const std::string payload = json_payload(static_cast<std::size_t>(state.range(0)));
    unsigned char key[32];
    for (int i = 0; i < 32; ++i) {
        key[i] = static_cast<unsigned char>(i);
    }
    for (auto _ : state) {
        char* scrambled = plain_scramble(reinterpret_cast<const unsigned char*>(payload.data()),
                                         payload.size(), key);
        unsigned char* plain = plain_unscramble(scrambled, 2 * payload.size(), key);
        benchmark::DoNotOptimize(plain);
        free(plain);
        free(scrambled);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(ScramblePlainLoopFloor)->Arg(64 << 10)->Arg(4 << 20);

void DecodeReplyBody(benchmark::State& state) {
    const std::optional<std::string> content_type = "text/plain; charset=windows-1251";
    // In windows-1251 this byte is a letter outside ASCII, so no part of the 1 MiB body is text
    // that could pass through unchanged.
    const std::string body(1 << 20, '\xCF');
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode_body_text(content_type, body));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(DecodeReplyBody);

}  // namespace
}  // namespace mirvak::updater
