// A real program for the updater's tests that need one of their own:
//   updater_probe scan <exe path>   runs the manifest step for that executable
//                                   path and prints the outcome as one JSON line.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "support/update_stand_in.hpp"
#include "updater/scan.hpp"

namespace {

int scan(const char* exe) {
    const mirvak::updater::ExecutablePath path =
        [exe]() -> mirvak::Result<std::filesystem::path, std::string> {
        return std::filesystem::path(exe);
    };
    auto manifest = mirvak::testing::run_task(mirvak::updater::build_client_manifest(path));
    nlohmann::json outcome;
    if (manifest) {
        outcome["ok"] = true;
        outcome["value"] = mirvak::updater::to_json(*manifest);
    } else {
        outcome["ok"] = false;
        outcome["error"] = manifest.error();
    }
    std::cout << "OUTCOME " << outcome.dump() << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "scan") == 0) return scan(argv[2]);
    std::fprintf(stderr, "usage: updater_probe scan <exe path>\n");
    return 2;
}
