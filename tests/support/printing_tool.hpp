#pragma once
// A real program that prints given bytes on its standard output and exits with a
// given code: a shell on Linux, the test child program on Windows. The bytes wait
// in a file of the helper's own until the program has run.

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_dir.hpp"
#ifdef _WIN32
#include "support/win_child.hpp"
#endif

namespace mirvak::testing {

struct ProgramCall {
    std::filesystem::path program;
    std::vector<std::string> args;
};

inline ProgramCall printing_program(const std::string& output, int exit_code = 0) {
    static ScratchDir folder;
    static int files = 0;
    const auto file = folder / ("printed-" + std::to_string(++files));
    std::ofstream(file, std::ios::binary) << output;
#ifdef _WIN32
    return {test_program_dir() / "mirvak_stdio_child.exe",
            {"print", file.string(), std::to_string(exit_code)}};
#else
    return {"/bin/sh", {"-c", "cat \"$0\"; exit " + std::to_string(exit_code), file.string()}};
#endif
}

}  // namespace mirvak::testing
