// A real program for the updater's tests that need one of their own:
//   updater_probe scan <exe path>  runs the manifest step for that executable path
//                                  and prints the outcome as one JSON line;
//   updater_probe update           runs the update download as the program would,
//                                  for its own executable, against the stand-in
//                                  named by the environment;
//   updater_probe                  (no arguments: how a restart starts it) records
//                                  that it came back in $MIRVAK_PROBE_STATE.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "platform/crypto.hpp"
#include "platform/known_folders.hpp"
#include "platform/self_update.hpp"
#include "support/update_stand_in.hpp"
#include "updater/scan.hpp"
#include "updater/update.hpp"

namespace {

unsigned long current_pid() {
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

void print_outcome(const nlohmann::json& outcome) {
    std::cout << "OUTCOME " << outcome.dump() << std::endl;
}

int scan(const char* exe) {
    const mirvak::updater::ExecutablePath path =
        [exe]() -> mirvak::Result<std::filesystem::path, std::string> {
        return std::filesystem::path(exe);
    };
    auto manifest = mirvak::testing::run_task(mirvak::updater::build_client_manifest(path));
    if (manifest) {
        print_outcome({{"ok", true}, {"value", mirvak::updater::to_json(*manifest)}});
    } else {
        print_outcome({{"ok", false}, {"error", manifest.error()}});
    }
    return 0;
}

// Ends the process the way the program does when it restarts itself.
class ExitingApp final : public mirvak::AppHandle {
public:
    mirvak::Result<void, std::string> emit_all(std::string_view, const nlohmann::json&) override {
        return {};
    }
    void exit(int code) override {
        std::fflush(stdout);
        std::_Exit(code);
    }
    mirvak::Result<std::filesystem::path, std::string> resolve_resource(std::string_view) override {
        return mirvak::fail(std::string("the probe has no resources"));
    }
};

int update() {
    const char* state = std::getenv("MIRVAK_PROBE_STATE");
    if (state == nullptr) {
        return 2;
    }
    std::ofstream(std::filesystem::path(state) / "old.pid") << current_pid();
#ifndef _WIN32
    // A file held open without close-on-exec, as a lock of the program may be:
    // the restarted program must not inherit it.
    const int held =
        ::open((std::filesystem::path(state) / "held").c_str(), O_RDWR | O_CREAT, 0600);
    if (held < 0) {
        return 2;
    }
#endif
    const mirvak::updater::ExecutablePath path =
        []() -> mirvak::Result<std::filesystem::path, std::string> {
        auto exe = mirvak::platform::current_exe();
        if (!exe) {
            return mirvak::fail(exe.error().display());
        }
        return std::move(exe).value();
    };
    ExitingApp app;
    auto manifest = nlohmann::json::parse(R"({"clientManifest":[]})");
    auto result = mirvak::testing::run_task(mirvak::updater::run_update(app, manifest, path));
    if (result) {
        print_outcome({{"ok", true}});
        return 3;  // an update that should have restarted did not
    }
    print_outcome({{"ok", false}, {"error", result.error()}});
    return 1;
}

#ifdef _WIN32
// Started again by the restart (after finish_restart): note who we are, whether
// the old process had ended, and what the old file left behind.
int came_back() {
    const char* state = std::getenv("MIRVAK_PROBE_STATE");
    if (state == nullptr) {
        return 2;
    }
    const std::filesystem::path dir(state);
    unsigned long old_pid = 0;
    std::ifstream(dir / "old.pid") >> old_pid;
    bool old_ended = true;
    if (HANDLE old = ::OpenProcess(SYNCHRONIZE, FALSE, old_pid)) {
        old_ended = ::WaitForSingleObject(old, 0) == WAIT_OBJECT_0;
        ::CloseHandle(old);
    }
    auto exe = mirvak::platform::current_exe();
    if (!exe) {
        return 2;
    }
    std::ifstream self(*exe, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
    nlohmann::json left = nlohmann::json::array();
    for (const auto& entry : std::filesystem::directory_iterator(exe->parent_path())) {
        left.push_back(entry.path().filename().string());
    }
    nlohmann::json record = {
        {"pid", current_pid()},
        {"exe", exe->string()},
        {"sha256", mirvak::platform::sha256_hex(bytes)},
        {"old_ended", old_ended},
        {"folder", left},
        // What this process hands on to the programs it starts.
        {"restart_variable", ::GetEnvironmentVariableW(L"MIRVAK_RESTARTED_BY", nullptr, 0) != 0},
    };
    std::ofstream(dir / "restarted.json.tmp") << record.dump();
    std::filesystem::rename(dir / "restarted.json.tmp", dir / "restarted.json");
    return 0;
}
#else
// Started again by the restart: note who we are and whether the old process
// had ended when we began.
int came_back() {
    const char* state = std::getenv("MIRVAK_PROBE_STATE");
    if (state == nullptr) {
        return 2;
    }
    const std::filesystem::path dir(state);
    std::string old_pid;
    std::ifstream(dir / "old.pid") >> old_pid;
    std::string old_status;
    {
        std::ifstream stat_file("/proc/" + old_pid + "/stat");
        std::string pid, comm;
        stat_file >> pid >> comm >> old_status;
    }
    auto exe = mirvak::platform::current_exe();
    std::ifstream self("/proc/self/exe", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
    // Files open in this process beyond the standard ones, by what they name.
    nlohmann::json inherited = nlohmann::json::array();
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        if (std::stoi(fd.path().filename().string()) <= 2) {
            continue;
        }
        std::error_code ec;
        inherited.push_back(std::filesystem::read_symlink(fd.path(), ec).string());
    }
    nlohmann::json record = {
        {"inherited", inherited},
        {"pid", ::getpid()},
        {"exe", exe ? exe->string() : std::string()},
        {"sha256", mirvak::platform::sha256_hex(bytes)},
        // Gone ("") or a zombie ("Z") waiting for its parent: either way it had ended.
        {"old_status", old_status},
        {"args", 1},
    };
    std::ofstream(dir / "restarted.json.tmp") << record.dump();
    std::filesystem::rename(dir / "restarted.json.tmp", dir / "restarted.json");
    return 0;
}

#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        // As the program's own start does.
        mirvak::platform::finish_restart();
        return came_back();
    }
    if (argc == 3 && std::strcmp(argv[1], "scan") == 0) {
        return scan(argv[2]);
    }
    if (argc == 2 && std::strcmp(argv[1], "update") == 0) {
        return update();
    }
    std::fprintf(stderr, "usage: updater_probe [scan <exe path> | update]\n");
    return 2;
}
