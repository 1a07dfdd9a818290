// The updater's Windows half under Wine, against the update stand-ins that
// scripts/test.d/80-windows.sh started: WinHTTP with the test CA in the
// system's bundle, Authenticode-signed fixture programs, and the real
// replacement and restart of a running program.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <set>
#include <thread>

#include "platform/crypto.hpp"
#include "platform/file.hpp"
#include "platform/https_client.hpp"
#include "platform/path_text.hpp"
#include "platform/self_update.hpp"
#include "support/update_stand_in.hpp"
#include "support/updater_fixture.hpp"
#include "updater/check.hpp"
#include "updater/replace.hpp"
#include "updater/scramble.hpp"
#include "updater/settings.hpp"
#include "updater/update.hpp"

namespace mirvak::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::fetch;
using testing::read_file;
using testing::run_task;
using testing::ScratchDir;
using testing::UpdateStandIn;
using testing::write_file;

std::string conf_url(const std::string& host, int port) {
    return "https://" + host + ":" + std::to_string(port) + "/mrvk/conf.json";
}

TEST(WindowsHttpsClient, CertificatesAreAlwaysVerified) {
    UpdateStandIn service;
    auto trusted = fetch({}, conf_url("storage.localhost", service.port()));
    ASSERT_TRUE(trusted.ok()) << trusted.error();
    EXPECT_EQ(trusted->status, 200);
    EXPECT_EQ(trusted->header("CONTENT-TYPE"), "application/json");

    // Signed for other names, and signed by an authority nobody trusts. Windows
    // names the failed check as the Linux client does; Wine only says that the
    // secure channel failed.
    UpdateStandIn untrusted("MIRVAK_TEST_UNTRUSTED_STAND_IN");
    const struct {
        std::string url;
        std::string windows_text;
    } refusals[] = {
        {conf_url("elsewhere.localhost", service.port()),
         "SSL: no alternative certificate subject name matches target host name "
         "'elsewhere.localhost'"},
        {conf_url("storage.localhost", untrusted.port()),
         "SSL certificate problem: unable to get local issuer certificate"},
    };
    for (const auto& c : refusals) {
        auto refused = fetch({}, c.url);
        ASSERT_FALSE(refused.ok()) << c.url;
        if (refused.error().find("(error 12157)") == std::string::npos) {
            EXPECT_EQ(refused.error(), c.windows_text);
        } else {
            EXPECT_EQ(refused.error().rfind("SSL connect error: ", 0), 0u) << refused.error();
        }
    }
    EXPECT_EQ(untrusted.requests().size(), 0u) << "a request reached the untrusted server";

    auto unreachable = fetch({}, "https://storage.localhost:1/mrvk/conf.json");
    ASSERT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.error(),
              "Failed to connect to storage.localhost port 1: Couldn't connect to server");
}

// Under Wine a stalled read ends with the socket's time-out, under Windows with
// WinHTTP's: either reads as the Linux client's text.
TEST(WindowsHttpsClient, StalledRepliesAreGivenUpButSlowOnesAreNot) {
    UpdateStandIn service;
    platform::HttpsOptions options;
    options.stall_limit = std::chrono::seconds(1);
    service.set_behaviour({{"conf", {{"delay", 4}}}});
    auto stalled = fetch(options, conf_url("storage.localhost", service.port()));
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error(),
              "Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds");

    service.set_behaviour({{"conf", {{"body", std::string(300, 'x')}, {"chunk", 1}}}});
    auto slow = fetch(options, conf_url("storage.localhost", service.port()));
    EXPECT_TRUE(slow.ok()) << slow.error();
}

// A folder the script filled with Authenticode-signed copies of the probe.
fs::path signed_file(const char* name) {
    return testing::script_folder("MIRVAK_TEST_SIGNED") / name;
}

class WindowsUpdater : public testing::UpdaterFixture {
protected:
    void SetUp() override { fs::copy_file(signed_file("running.exe"), exe); }
};

TEST_F(WindowsUpdater, CheckWritesTheManifestAndSendsItScrambled) {
    write_file(program.path() / "resources" / "rules.json", "{}");
    service.set_behaviour({{"check", {{"body", R"({"hasUpdate":true,"required":false})"}}}});

    auto result = run_task(run_update_check(exe_path()));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ((*result)["updateInfo"], R"({"hasUpdate":true,"required":false})");
    const auto& entries = (*result)["clientManifest"]["clientManifest"];
    ASSERT_EQ(entries.size(), 2u);
    std::set<std::string> paths;
    for (const auto& e : entries) {
        paths.insert(e["localPath"].get<std::string>());
        if (e["name"] == "rules.json") {
            EXPECT_EQ(e["checksum"], platform::sha256_hex("{}"));
        }
    }
    EXPECT_EQ(paths, (std::set<std::string>{"mirvak-vpn.exe", "resources\\rules.json"}));

    Manifest manifest;
    for (const auto& e : entries) {
        manifest.clientManifest.push_back({e["name"], e["checksum"], e["localPath"]});
    }
    std::string compact, pretty;
    write_manifest_compact(manifest, compact);
    write_manifest_pretty(manifest, pretty);
    EXPECT_EQ(read_file(program.path() / "files.json"), pretty);

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], "/mrvk/conf.json");
    EXPECT_EQ(requests[1]["path"], "/bundles/check");
    EXPECT_EQ(requests[1]["plaintext"], compact);
    EXPECT_EQ(requests[1]["body"],
              encrypted_body(encrypt_data(compact, settings().key_hex).value()));
}

TEST_F(WindowsUpdater, UpdateDownloadsTheListedFilesWithProgress) {
    serve(json::array({{{"url", service.file_url("a")}, {"localPath", "a.txt"}},
                       {{"url", service.file_url("b")}, {"localPath", "data/b.bin"}}}),
          {{"/files/a", {{"body", std::string(400, 'a')}, {"chunk", 100}}},
           {"/files/b", {{"body", std::string(600, 'b')}}}});
    auto result = run_task(run_update(app, json::parse(R"({"clientManifest":[]})"), exe_path()));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, Finish::Done);
    EXPECT_EQ(read_file(program.path() / "a.txt"), std::string(400, 'a'));
    EXPECT_EQ(read_file(program.path() / "data" / "b.bin"), std::string(600, 'b'));

    const auto values = progress();
    ASSERT_GE(values.size(), 2u);
    EXPECT_NE(std::find(values.begin(), values.end(), "40.0"), values.end());
    EXPECT_EQ(values.back(), "100.0");

    // The update request went out scrambled, the list came back scrambled.
    const auto requests = service.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1]["path"], "/bundles/update");
    EXPECT_EQ(requests[1]["plaintext"], R"({"clientManifest":[]})");
}

TEST_F(WindowsUpdater, NewExecutablesWithoutTheProgramsSignerAreRefusedAndRemoved) {
    const std::string before = read_file(exe);
    const struct {
        const char* file;
        std::string error;
    } cases[] = {
        {"other-signer.exe", "it is signed by another signer"},
        {"tampered.exe", "its signature does not match its content"},
        {"unsigned.exe", "it carries no signature"},
    };
    for (const auto& c : cases) {
        serve(json::array({{{"url", service.file_url("exe")}, {"name", "mirvak-vpn.exe"}}}),
              {{"/files/exe",
                {{"body_file", std::getenv("MIRVAK_TEST_SIGNED") + std::string("/") + c.file}}}});
        auto result =
            run_task(run_update(app, json::parse(R"({"clientManifest":[]})"), exe_path()));
        ASSERT_FALSE(result.ok()) << c.file;
        EXPECT_EQ(result.error(), "The downloaded executable was refused: " + c.error) << c.file;
        EXPECT_EQ(read_file(exe), before) << c.file;
        EXPECT_TRUE(temporary_files().empty()) << c.file;
        EXPECT_TRUE(app.exit_codes().empty());
    }
}

TEST_F(WindowsUpdater, AnUnsignedBuildTakesNoExecutable) {
    fs::copy_file(signed_file("unsigned.exe"), exe, fs::copy_options::overwrite_existing);
    serve(json::array({{{"url", service.file_url("exe")}, {"name", "mirvak-vpn.exe"}}}),
          {{"/files/exe",
            {{"body_file", std::getenv("MIRVAK_TEST_SIGNED") + std::string("/next.exe")}}}});
    auto result = run_task(run_update(app, json::parse(R"({"clientManifest":[]})"), exe_path()));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(
        result.error().rfind("The downloaded executable was refused: this build is not signed", 0),
        0u)
        << result.error();
    EXPECT_EQ(read_file(exe), read_file(signed_file("unsigned.exe")));
}

// The whole road in a real program: it downloads a signed new build of itself,
// puts it in its place while it runs, ends with 0, and the new build starts
// from the usual path without arguments, outlives the old one and removes the
// old file.
TEST_F(WindowsUpdater, ASignedNewExecutableReplacesTheRunningProgramWhichComesBack) {
    ScratchDir state;
    const std::string next_sum = platform::sha256_hex(read_file(signed_file("next.exe")));
    serve(json::array({{{"url", service.file_url("next")}, {"name", "mirvak-vpn.exe"}}}),
          {{"/files/next",
            {{"body_file", std::getenv("MIRVAK_TEST_SIGNED") + std::string("/next.exe")}}}});
    testing::set_env("MIRVAK_PROBE_STATE", state.path().string());

    std::wstring command = L"\"" + exe.wstring() + L"\" update";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE,
                                 CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process));
    ::CloseHandle(process.hThread);
    ASSERT_EQ(::WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
    DWORD code = 99;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u);

    const fs::path record = state.path() / "restarted.json";
    for (int i = 0; i < 600 && !fs::exists(record); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(record)) << "the new build never started";
    const json came_back = json::parse(read_file(record));
    EXPECT_EQ(fs::path(came_back["exe"].get<std::string>()), exe);
    EXPECT_EQ(came_back["sha256"], next_sum);
    EXPECT_EQ(came_back["old_ended"], true);
    EXPECT_EQ(came_back["restart_variable"], false);
    // The old file went once the old process had ended.
    EXPECT_EQ(came_back["folder"], json::array({"mirvak-vpn.exe"})) << came_back;
    EXPECT_EQ(platform::sha256_hex(read_file(exe)), next_sum);
    // The download stays in its folder in the temporary folder.
    const auto left = temporary_files();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(platform::sha256_hex(read_file(left[0])), next_sum);
}

TEST_F(WindowsUpdater, AFailedReplacementLeavesTheOldProgram) {
    // The new file cannot be read: the copy fails before anything is moved.
    const std::string before = read_file(exe);
    auto write_only = platform::File::create(temporary.path() / "write-only.exe");
    ASSERT_TRUE(write_only.ok());
    ASSERT_TRUE(write_only->write_all("MZ").ok());
    auto replaced = platform::replace_executable(exe, *write_only);
    ASSERT_FALSE(replaced.ok());
    EXPECT_TRUE(replaced.error().os_code().has_value()) << replaced.error().display();
    EXPECT_EQ(read_file(exe), before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(program.path())) {
        names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"mirvak-vpn.exe"});
}

// A program folder with a link in it (see file_links_test.cpp): the download
// that would go through it is refused and nothing is written outside.
TEST_F(WindowsUpdater, ALinkedFolderInTheProgramFolderIsRefused) {
    const fs::path links = testing::script_folder("MIRVAK_TEST_LINKS");
    const fs::path linked_exe = links / "program" / "mirvak-vpn.exe";
    fs::copy_file(signed_file("running.exe"), linked_exe, fs::copy_options::overwrite_existing);
    serve(json::array({{{"url", service.file_url("a")}, {"localPath", "linked\\new.txt"}}}),
          {{"/files/a", {{"body", "from the service"}}}});
    const ExecutablePath path = [linked_exe]() -> Result<fs::path, std::string> {
        return linked_exe;
    };
    auto result = run_task(run_update(app, json::parse(R"({"clientManifest":[]})"), path));
    fs::remove(linked_exe);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "Failed to create directories for '" +
                  platform::path_text_lossy(links / "program" / "linked" / "new.txt") +
                  "': " + platform::refused_link(links / "program" / "linked").display());
    EXPECT_TRUE(fs::is_empty(links / "outside"));
}

}  // namespace
}  // namespace mirvak::updater
