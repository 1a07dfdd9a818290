#pragma once
// What every fuzz target shares: the input as text, split where a target reads
// two values from one input, the updater targets' key, and a failed check that
// stops the fuzzer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace mirvak::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Before and after the first line end; nothing before when there is none.
inline std::pair<std::string_view, std::string_view> split_first_line(std::string_view text) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
        return {{}, text};
    }
    return {text.substr(0, end), text.substr(end + 1)};
}

// The update targets' scrambling key: a fixed test key, so that the fuzzer
// finds the hexadecimal road without having to guess it.
inline constexpr std::string_view kUpdateKey =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// A property the code promises did not hold: a finding like a crash.
[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

#define MIRVAK_FUZZ_CHECK(condition) ((condition) ? (void)0 : ::mirvak::fuzz::broken(#condition))

}  // namespace mirvak::fuzz
