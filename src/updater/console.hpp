#pragma once
// The updater's progress lines on the program's console.

#include <cstdio>
#include <string_view>

namespace mirvak::updater {

// Written and flushed at once. A console that cannot take the line loses it;
// the work goes on.
inline void print_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace mirvak::updater
