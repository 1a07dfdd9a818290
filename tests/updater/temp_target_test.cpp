// The new executable's temporary target, alike on both systems.
#include <gtest/gtest.h>

#include "support/updater_fixture.hpp"
#include "updater/update.hpp"

namespace mirvak::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class UpdaterTempTarget : public testing::UpdaterFixture {};

// No temporary file, no download: the command ends before the executable's request.
TEST_F(UpdaterTempTarget, ATemporaryFolderThatCannotBeUsedEndsTheCommand) {
    const fs::path missing = temporary.path() / "missing";
    testing::set_env(kTempVariable, missing.string());
    serve(json::array({{{"url", service.file_url("next")}, {"name", "mirvak-vpn.exe"}}}),
          {{"/files/next", {{"body", "new build"}}}});
    auto result =
        testing::run_task(run_update(app, json::parse(R"({"clientManifest":[]})"), exe_path()));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("Failed to create temp file: ", 0), 0u) << result.error();
    EXPECT_NE(result.error().find(" (os error "), std::string::npos) << result.error();
    // Asked for once, by the size pass, which reads no body.
    int asked = 0;
    for (const auto& r : service.requests()) {
        asked += r["path"] == "/files/next";
    }
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(app.exit_codes().empty());
}

}  // namespace
}  // namespace mirvak::updater
