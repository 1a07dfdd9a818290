#pragma once
// What the engine and manager tests share: the engine stand-in's place, a real engine
// configuration; waiting for a task or a condition comes with them.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/scoped_env.hpp"
#include "support/tasks.hpp"
#include "support/vpn_request.hpp"
#include "vpn/engine_config.hpp"

namespace mirvak::testing {

// The program's folder in the build, where the build places the engine stand-in.
inline std::filesystem::path program_dir() {
    return MIRVAK_PROGRAM_DIR;
}

inline std::filesystem::path engine_stand_in() {
    return program_dir() / "resources/mirvak-box/win/mirvak-box.exe";
}

// A copy of the stand-in under another name: the setup step (and its tests, which
// may run meanwhile) ends every process named like the engine on the machine.
inline std::filesystem::path engine_under_test() {
    static const std::filesystem::path copy = [] {
        const auto path = std::filesystem::temp_directory_path() /
                          ("mirvak-engine-under-test-" + std::to_string(::getpid()));
        std::filesystem::copy_file(engine_stand_in(), path,
                                   std::filesystem::copy_options::overwrite_existing);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove(std::filesystem::temp_directory_path() /
                                        ("mirvak-engine-under-test-" + std::to_string(::getpid())),
                                    ignored);
        });
        return path;
    }();
    return copy;
}

inline std::string sample_config() {
    return vpn::build_engine_config(sample_request(),
                                    program_dir() / "resources/mirvak-box/win/category-ru.json",
                                    "debug")
        .value();
}

}  // namespace mirvak::testing
