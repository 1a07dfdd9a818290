#pragma once
// What the updater's Linux and Windows tests set up alike: an update stand-in,
// a program folder with the program's executable name in it, and the system's
// temporary folder pointed at a folder of the test's own, where the new
// executables are downloaded.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/recording_app.hpp"
#include "support/update_stand_in.hpp"
#include "updater/update.hpp"

namespace mirvak::testing {

class UpdaterFixture : public ::testing::Test {
protected:
#ifdef _WIN32
    static constexpr const char* kTempVariable = "TMP";
#else
    static constexpr const char* kTempVariable = "TMPDIR";
#endif

    UpdateStandIn service;
    ScratchDir program;
    ScratchDir temporary;
    RecordingApp app;
    std::filesystem::path exe = program.path() / "mirvak-vpn.exe";

    UpdaterFixture() {
        if (const char* old = std::getenv(kTempVariable)) {
            saved_temp_ = old;
        }
        set_env(kTempVariable, temporary.path().string());
    }
    ~UpdaterFixture() override {
        if (saved_temp_) {
            set_env(kTempVariable, *saved_temp_);
        } else {
#ifdef _WIN32
            set_env(kTempVariable, "");
#else
            ::unsetenv(kTempVariable);
#endif
        }
    }

    updater::ExecutablePath exe_path() const {
        return [path = exe]() -> Result<std::filesystem::path, std::string> { return path; };
    }
    void serve(const nlohmann::json& list, nlohmann::json files = nlohmann::json::object()) {
        service.set_behaviour({{"update", {{"list", list}}}, {"files", std::move(files)}});
    }
    // The values of the progress events, the only events an update sends.
    std::vector<std::string> progress() const {
        std::vector<std::string> out;
        for (const auto& e : app.events()) {
            EXPECT_EQ(e.name, "update-progress");
            out.push_back(e.payload.dump());
        }
        return out;
    }
    // The new executables' downloads, each in a ".tmp" folder of its own.
    std::vector<std::filesystem::path> temporary_files() const {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(temporary.path())) {
            if (e.path().filename().string().rfind(".tmp", 0) != 0) {
                continue;
            }
            for (const auto& file : std::filesystem::directory_iterator(e.path())) {
                out.push_back(file.path());
            }
        }
        return out;
    }

private:
    std::optional<std::string> saved_temp_;
};

}  // namespace mirvak::testing
