// The updater's Windows half under Wine, against the update stand-ins that
// scripts/test.d/80-windows.sh started: WinHTTP with the test CA in the
// system's bundle, Authenticode-signed fixture programs, and the real
// replacement and restart of a running program.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "platform/crypto.hpp"
#include "platform/file.hpp"
#include "platform/https_client.hpp"
#include "platform/path_text.hpp"
#include "platform/self_update.hpp"
#include "platform/windows/self_update_steps.hpp"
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

// The good fetch comes first on purpose: it proves that the test CA is accepted, so the refusals
// after it come from the certificates and not from a broken set-up.
TEST(WindowsHttpsClient, CertificatesAreAlwaysVerified) {
    UpdateStandIn service;
    auto trusted = fetch({}, conf_url("storage.localhost", service.port()));
    ASSERT_TRUE(trusted.ok()) << trusted.error();
    EXPECT_EQ(trusted->status, 200);
    // HTTP header names do not depend on letter case, so asking in capitals has to find the header
    // however the server spelled it.
    EXPECT_EQ(trusted->header("CONTENT-TYPE"), "application/json");

    // Signed for other names, and signed by an authority nobody trusts. Windows
    // names the failed check as the Linux client does; Wine only says that the
    // secure channel failed.
    UpdateStandIn untrusted("MIRVAK_TEST_UNTRUSTED_STAND_IN");
    // Each row breaks a single check. The first uses the trusted service under a name its
    // certificate does not cover; the second uses a covered name with a certificate from an
    // unknown authority.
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
        // 12157 is WinHTTP's general secure channel error. It does not say which check failed, so
        // in that case only the start of the text can be compared; rfind with position 0 is a
        // starts-with test.
        if (refused.error().find("(error 12157)") == std::string::npos) {
            EXPECT_EQ(refused.error(), c.windows_text);
        } else {
            EXPECT_EQ(refused.error().rfind("SSL connect error: ", 0), 0u) << refused.error();
        }
    }
    // The certificate is checked during the TLS handshake, before any HTTP is sent, so a correct
    // client leaves the server's request log empty.
    EXPECT_EQ(untrusted.requests().size(), 0u) << "a request reached the untrusted server";

    // Nothing is expected to listen on port 1, so the attempt fails while connecting, before TLS
    // plays a part, and must give the connection text rather than a certificate one.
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
    // A short limit keeps this test quick. The updater's own requests run with 60 seconds, as the
    // stalled download test below shows.
    options.stall_limit = std::chrono::seconds(1);
    // The delay has to outlast the one-second limit; with a shorter one the reply would arrive in
    // time and the fetch would succeed.
    service.set_behaviour({{"conf", {{"delay", 4}}}});
    auto stalled = fetch(options, conf_url("storage.localhost", service.port()));
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error(),
              "Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds");

    // The limit applies to gaps without data, not to the whole transfer: 300 bytes in chunks of 1
    // must get through however long they take together, as long as no single gap reaches a second.
    service.set_behaviour({{"conf", {{"body", std::string(300, 'x')}, {"chunk", 1}}}});
    auto slow = fetch(options, conf_url("storage.localhost", service.port()));
    EXPECT_TRUE(slow.ok()) << slow.error();
}

// A folder the script filled with Authenticode-signed copies of the probe.
fs::path signed_file(const char* name) {
    return testing::script_folder("MIRVAK_TEST_SIGNED") / name;
}

// Every test starts with a signed program at exe, because downloaded programs are judged against
// the signer of the program already there. The copy has no overwrite option and throws if exe
// exists, so the path must be free before SetUp.
class WindowsUpdater : public testing::UpdaterFixture {
protected:
    void SetUp() override { fs::copy_file(signed_file("running.exe"), exe); }
};

// The same manifest is followed into three places: the returned JSON, files.json on disk and the
// request body. A change to its format has to keep them in step.
TEST_F(WindowsUpdater, CheckWritesTheManifestAndSendsItScrambled) {
    // A second file, in a subfolder, makes the manifest show how nested paths are written.
    write_file(program.path() / "resources" / "rules.json", "{}");
    service.set_behaviour({{"check", {{"body", R"({"hasUpdate":true,"required":false})"}}}});

    auto result = run_task(run_update_check(exe_path()));
    ASSERT_TRUE(result.ok()) << result.error();
    // The server's reply is handed on as a string, not as parsed JSON, so its bytes must be
    // unchanged.
    EXPECT_EQ((*result)["updateInfo"], R"({"hasUpdate":true,"required":false})");
    const auto& entries = (*result)["clientManifest"]["clientManifest"];
    ASSERT_EQ(entries.size(), 2u);
    // A set, because the order in which a folder is listed is not fixed and the manifest's order
    // is not part of this check.
    std::set<std::string> paths;
    for (const auto& e : entries) {
        paths.insert(e["localPath"].get<std::string>());
        if (e["name"] == "rules.json") {
            EXPECT_EQ(e["checksum"], platform::sha256_hex("{}"));
        }
    }
    // Local paths are relative to the program folder and use the Windows separator, even for the
    // name sent to the server.
    EXPECT_EQ(paths, (std::set<std::string>{"mirvak-vpn.exe", "resources\\rules.json"}));

    Manifest manifest;
    // Rebuilt in the order of the result, so that the writers give the same bytes as the updater
    // did. Sorting the entries here would break both text comparisons below.
    for (const auto& e : entries) {
        manifest.clientManifest.push_back({e["name"], e["checksum"], e["localPath"]});
    }
    std::string compact, pretty;
    write_manifest_compact(manifest, compact);
    write_manifest_pretty(manifest, pretty);
    // The file on disk is the indented form, while the server gets the compact form of the same
    // manifest.
    EXPECT_EQ(read_file(program.path() / "files.json"), pretty);

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The configuration is fetched before the check itself, since it supplies the base domain; the
    // requests are therefore compared by position.
    EXPECT_EQ(requests[0]["path"], "/mrvk/conf.json");
    EXPECT_EQ(requests[1]["path"], "/bundles/check");
    EXPECT_EQ(requests[1]["plaintext"], compact);
    // The bodies can only be equal if scrambling the same text with the same key gives the same
    // bytes each time. A random element in encrypt_data would make this comparison fail.
    EXPECT_EQ(requests[1]["body"],
              encrypted_body(encrypt_data(compact, settings().key_hex).value()));
}

TEST_F(WindowsUpdater, UpdateDownloadsTheListedFilesWithProgress) {
    // The second entry lies in a folder that does not exist yet, so the update has to create it,
    // and its forward slash has to work as a separator on Windows.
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
    // Progress covers the whole update and not the single file: the two files hold 400 + 600 =
    // 1000 bytes, so the end of the first is 400 / 1000 = 40.0 percent.
    EXPECT_NE(std::find(values.begin(), values.end(), "40.0"), values.end());
    EXPECT_EQ(values.back(), "100.0");

    // The update request went out scrambled, the list came back scrambled.
    const auto requests = service.requests();
    // At least two, because the requests for the files themselves follow the configuration and the
    // update request.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1]["path"], "/bundles/update");
    EXPECT_EQ(requests[1]["plaintext"], R"({"clientManifest":[]})");
}

// The three rows cover a valid signature from someone else, a signature that no longer fits the
// bytes, and none at all. In each case the old program must stay byte for byte the same.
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
        // This entry has a name and no localPath. It is handled as the new build of the program
        // itself, as the error text about the downloaded executable shows.
        serve(json::array({{{"url", service.file_url("exe")}, {"name", "mirvak-vpn.exe"}}}),
              {{"/files/exe",
                {{"body_file", std::getenv("MIRVAK_TEST_SIGNED") + std::string("/") + c.file}}}});
        auto result =
            run_task(run_update(app, json::parse(R"({"clientManifest":[]})"), exe_path()));
        ASSERT_FALSE(result.ok()) << c.file;
        EXPECT_EQ(result.error(), "The downloaded executable was refused: " + c.error) << c.file;
        EXPECT_EQ(read_file(exe), before) << c.file;
        // A refused download is deleted. This differs from a failed replacement, where the
        // accepted download stays in the temporary folder.
        EXPECT_TRUE(temporary_files().empty()) << c.file;
        // An exit code here would mean that the program was told to end for a restart, although
        // nothing was replaced.
        EXPECT_TRUE(app.exit_codes().empty());
    }
}

// Other programs in the list (the engine, a library) need the program's signer too.
TEST_F(WindowsUpdater, ProgramFilesMustCarryTheProgramsSignature) {
    const fs::path engine = program.path() / "resources" / "mirvak-box" / "win" / "mirvak-box.exe";
    const fs::path library = program.path() / "helper.dll";
    // The engine exists beforehand and the library does not, so the refusals cover both keeping an
    // old file and not creating a new one.
    write_file(engine, "old engine");
    // An empty error marks the row that must succeed. It shows that a file signed by the program's
    // signer is accepted, so the refusals are not simply a ban on program files.
    const struct {
        const char* file;
        fs::path target;
        std::string error;
    } cases[] = {
        {"unsigned.exe", engine, "it carries no signature"},
        {"other-signer.exe", library, "it is signed by another signer"},
        {"tampered.exe", library, "its signature does not match its content"},
        {"next.exe", engine, ""},
    };
    for (const auto& c : cases) {
        // Read again for every row, so each refusal is compared with the state just before it. A
        // missing target counts as empty text here and in the comparison after the update.
        const std::string before = fs::exists(c.target) ? read_file(c.target) : "";
        serve(json::array({{{"url", service.file_url("program")},
                            {"localPath", fs::relative(c.target, program.path()).string()}}}),
              {{"/files/program",
                {{"body_file", std::getenv("MIRVAK_TEST_SIGNED") + std::string("/") + c.file}}}});
        auto result =
            run_task(run_update(app, json::parse(R"({"clientManifest":[]})"), exe_path()));
        if (c.error.empty()) {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(read_file(c.target), read_file(signed_file(c.file)));
            continue;
        }
        ASSERT_FALSE(result.ok()) << c.file;
        EXPECT_EQ(result.error(), "The downloaded program file " +
                                      platform::path_text_lossy(c.target) +
                                      " was refused: " + c.error);
        EXPECT_EQ(fs::exists(c.target) ? read_file(c.target) : "", before) << c.file;
        // The search goes through the whole program folder, because a leftover .part file could
        // lie beside either target, at different depths.
        for (const auto& e : fs::recursive_directory_iterator(program.path())) {
            EXPECT_NE(e.path().extension(), ".part") << e.path();
        }
    }
}

// The download is properly signed; only the installed program is not. Without a signer of its own
// there is nothing to compare with, so the update must refuse instead of accepting any signature.
TEST_F(WindowsUpdater, AnUnsignedBuildTakesNoExecutable) {
    // SetUp has already put the signed program here, so the copy needs leave to overwrite it.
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
    // The restarted program is no child of this test, so it reports through a file in this folder.
    ScratchDir state;
    const std::string next_sum = platform::sha256_hex(read_file(signed_file("next.exe")));
    serve(json::array({{{"url", service.file_url("next")}, {"name", "mirvak-vpn.exe"}}}),
          {{"/files/next",
            {{"body_file", std::getenv("MIRVAK_TEST_SIGNED") + std::string("/next.exe")}}}});
    // Has to be set before CreateProcessW: the null environment argument gives the child a copy of
    // this process's variables at that moment.
    testing::set_env("MIRVAK_PROBE_STATE", state.path().string());

    // The path is quoted in case it contains spaces. The string must be writable, since
    // CreateProcessW may change the command line in place, hence data() on a non-const string.
    std::wstring command = L"\"" + exe.wstring() + L"\" update";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE,
                                 CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process));
    ::CloseHandle(process.hThread);
    // One minute, in milliseconds, for the download, the replacement and the exit of the old
    // program.
    ASSERT_EQ(::WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
    // Starts at a value other than 0, so a failed GetExitCodeProcess cannot pass for a successful
    // exit.
    DWORD code = 99;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u);

    const fs::path record = state.path() / "restarted.json";
    // There is no handle to wait on for the new process, so its record is polled: 600 rounds of 50
    // ms give it up to about 30 seconds.
    for (int i = 0; i < 600 && !fs::exists(record); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(record)) << "the new build never started";
    const json came_back = json::parse(read_file(record));
    // The old file is renamed during the replacement, so this makes sure that the new process runs
    // from the usual path and not from a side name.
    EXPECT_EQ(fs::path(came_back["exe"].get<std::string>()), exe);
    EXPECT_EQ(came_back["sha256"], next_sum);
    EXPECT_EQ(came_back["old_ended"], true);
    EXPECT_EQ(came_back["restart_variable"], false);
    // The old file went once the old process had ended.
    EXPECT_EQ(came_back["folder"], json::array({"mirvak-vpn.exe"})) << came_back;
    EXPECT_EQ(platform::sha256_hex(read_file(exe)), next_sum);
    // The download stays in its folder in the temporary folder.
    const auto left = temporary_files();
    // The new build is copied into place rather than moved, which is why exactly one download is
    // still there and has the same hash as the installed program.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(platform::sha256_hex(read_file(left[0])), next_sum);
}

// Looks at one level only and counts folders too. The order of the names is unspecified; the
// callers compare with a single name, so it does not matter to them.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

// The program file held open without leave to rename or delete it, as a virus
// scanner may hold it.
struct HeldFile {
    // Sharing is limited to reading: the updater can still open the program and check its
    // signature, but a rename needs delete access and fails with a sharing violation until this
    // object is gone.
    explicit HeldFile(const fs::path& path)
        : handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() {
        // CreateFileW reports failure with INVALID_HANDLE_VALUE and not with null. The constructor
        // does not check it, so each test has to look at handle before relying on the lock.
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
        }
    }
    // A copy would close the same handle a second time.
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    HANDLE handle;
};

// Whichever step of the replacement fails, the old program is at the executable
// path afterwards and nothing is left beside it.
TEST_F(WindowsUpdater, AFailureAtEachReplacementStepLeavesTheOldProgram) {
    const std::string before = read_file(exe);
    // Shared check for each failed step. The code is optional because the copy step only has to
    // report some system error, while the others must give a known one. An ASSERT in here leaves
    // the lambda only, so the test goes on with the next step.
    const auto check_left = [&](const Result<void, IoError>& replaced, std::optional<DWORD> code,
                                const char* step) {
        ASSERT_FALSE(replaced.ok()) << step;
        ASSERT_TRUE(replaced.error().os_code().has_value()) << step;
        if (code) {
            EXPECT_EQ(*replaced.error().os_code(), static_cast<int>(*code))
                << step << ": " << replaced.error().display();
        }
        EXPECT_EQ(read_file(exe), before) << step;
        EXPECT_EQ(names_in(program.path()), std::vector<std::string>{"mirvak-vpn.exe"}) << step;
    };

    // The new file cannot be read: the copy fails before anything is moved.
    {
        // The file is opened for writing only, so reading from it fails although it exists and has
        // content.
        auto write_only = platform::File::create(temporary.path() / "write-only.exe");
        ASSERT_TRUE(write_only.ok());
        ASSERT_TRUE(write_only->write_all("MZ").ok());
        check_left(platform::replace_executable(exe, *write_only), std::nullopt, "copy");
    }
    auto next = platform::File::open_read(signed_file("next.exe"));
    ASSERT_TRUE(next.ok());
    // The old file cannot be moved aside.
    {
        // The lock lasts for this block only; the later steps need the program file to be movable
        // again.
        HeldFile held(exe);
        ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
        check_left(platform::replace_executable(exe, *next), ERROR_SHARING_VIOLATION, "move aside");
    }
    // Every name to move the old file to is taken by something that cannot be
    // removed: the search gives up instead of looping.
    {
        std::vector<fs::path> taken;
        // Takes the names old-0 to old-99. Each is a folder with a file in it, which a plain
        // delete cannot remove, so clearing old leftovers does not free a name.
        for (int n = 0; n < 100; ++n) {
            taken.push_back(program.path() / ("mirvak-vpn.exe.old-" + std::to_string(n)));
            fs::create_directory(taken.back());
            std::ofstream(taken.back() / "kept") << "x";
        }
        const auto replaced = platform::replace_executable(exe, *next);
        // check_left cannot be used yet, since the hundred folders still lie beside the program;
        // the list of names is compared after they are removed.
        ASSERT_FALSE(replaced.ok());
        EXPECT_EQ(replaced.error().os_code(), std::optional<int>(ERROR_CANNOT_MAKE));
        EXPECT_EQ(read_file(exe), before);
        for (const auto& dir : taken) {
            fs::remove_all(dir);
        }
        EXPECT_EQ(names_in(program.path()), std::vector<std::string>{"mirvak-vpn.exe"});
    }
    // Either rename refused; the second one's refusal puts the old file back.
    for (const int refused : {1, 2}) {
        int renames = 0;
        // This form takes the rename as a function, so a test can refuse one chosen call and let
        // the others really happen.
        auto replaced = platform::windows::replace_executable(
            exe, *next, [&](const fs::path& from, const fs::path& to) {
                // With refused at 1, the first rename fails and nothing has moved. With 2, the old
                // file is really moved aside, the second call fails, and a third call for putting
                // it back gets through, because 3 is not 2. The last error must be set by hand, as
                // it is where the reported code comes from.
                if (++renames == refused) {
                    ::SetLastError(ERROR_ACCESS_DENIED);
                    return false;
                }
                return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
            });
        check_left(replaced, ERROR_ACCESS_DENIED, refused == 1 ? "rename aside" : "rename in");
    }

    // Through the command: no restart, and the download stays in the temporary folder.
    serve(json::array({{{"url", service.file_url("next")}, {"name", "mirvak-vpn.exe"}}}),
          {{"/files/next",
            {{"body_file", std::getenv("MIRVAK_TEST_SIGNED") + std::string("/next.exe")}}}});
    {
        HeldFile held(exe);
        auto result =
            run_task(run_update(app, json::parse(R"({"clientManifest":[]})"), exe_path()));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().rfind("Failed to replace executable: ", 0), 0u) << result.error();
        // 32 is ERROR_SHARING_VIOLATION, so the system's reason survives into the text of the
        // whole command.
        EXPECT_NE(result.error().find("(os error 32)"), std::string::npos) << result.error();
    }
    EXPECT_EQ(read_file(exe), before);
    EXPECT_TRUE(app.exit_codes().empty());
    const auto left = temporary_files();
    // The signature was accepted and only the replacement failed, so the download is kept, unlike
    // one that was refused.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(read_file(left[0]), read_file(signed_file("next.exe")));
}

// A download that stops moving ends at the stall limit of every request of
// the updater.
TEST_F(WindowsUpdater, StalledDownloadsEndAtTheStallLimit) {
    const std::string url = service.file_url("stalled");
    // 1000 of the 4000 bytes arrive before the silence, so the transfer has started and the
    // failure must come from reading the body, not from connecting or from the headers.
    serve(json::array({{{"url", url}, {"localPath", "stalled.bin"}}}),
          {{"/files/stalled", {{"body", std::string(4000, 's')}, {"stall_after", 1000}}}});
    const auto started = std::chrono::steady_clock::now();
    auto result = run_task(run_update(app, json::parse(R"({"clientManifest":[]})"), exe_path()));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to read chunk from " + url +
                                  ": Operation too slow. Less than 1 bytes/sec transferred the "
                                  "last 60 seconds");
    // The time is printed and not checked. The limit itself is pinned by the 60 seconds in the
    // error text, and the test takes about that long to run.
    std::printf("stalled download given up after %.1f s\n",
                std::chrono::duration<double>(took).count());
    // A cut-off download must never appear under its final name, where it could be taken for a
    // complete file.
    EXPECT_FALSE(fs::exists(program.path() / "stalled.bin"));
}

// A server whose certificate is not trusted is never sent anything.
TEST_F(WindowsUpdater, ServersWithUntrustedCertificatesAreRefused) {
    UpdateStandIn untrusted("MIRVAK_TEST_UNTRUSTED_STAND_IN");
    // The check's first request goes to the untrusted server.
    auto check = run_task(run_update_check(exe_path()));
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error().rfind("Failed to get base domain: SSL", 0), 0u) << check.error();
    EXPECT_TRUE(untrusted.requests().empty());

    // The trusted service lists a file on the untrusted server.
    testing::set_env("MIRVAK_UPDATE_CONF_HOST",
                     "storage.localhost:" + std::to_string(service.port()));
    // The configuration host was pointed at the trusted service just above, so the configuration
    // and the list arrive normally and only this address can cause the failure.
    const std::string url =
        "https://files.localhost:" + std::to_string(untrusted.port()) + "/files/a";
    serve(json::array({{{"url", url}, {"localPath", "a"}}}));
    auto update = run_task(run_update(app, json::parse(R"({"clientManifest":[]})"), exe_path()));
    ASSERT_FALSE(update.ok());
    // The first contact with a listed file is a HEAD request, so the refusal shows up there,
    // before any download begins.
    EXPECT_EQ(update.error().rfind("Failed to HEAD " + url + ": ", 0), 0u) << update.error();
    EXPECT_TRUE(untrusted.requests().empty());
    EXPECT_FALSE(fs::exists(program.path() / "a"));
}

// A program folder with a link in it (see file_links_test.cpp): the download
// that would go through it is refused and nothing is written outside.
TEST_F(WindowsUpdater, ALinkedFolderInTheProgramFolderIsRefused) {
    // The folder comes from the script and outlives the test, hence the overwriting copy below and
    // the removal of the program after the run.
    const fs::path links = testing::script_folder("MIRVAK_TEST_LINKS");
    const fs::path linked_exe = links / "program" / "mirvak-vpn.exe";
    fs::copy_file(signed_file("running.exe"), linked_exe, fs::copy_options::overwrite_existing);
    serve(json::array({{{"url", service.file_url("a")}, {"localPath", "linked\\new.txt"}}}),
          {{"/files/a", {{"body", "from the service"}}}});
    // Replaces the fixture's own path, so that the updater takes the folder with the link in it as
    // its program folder.
    const ExecutablePath path = [linked_exe]() -> Result<fs::path, std::string> {
        return linked_exe;
    };
    auto result = run_task(run_update(app, json::parse(R"({"clientManifest":[]})"), path));
    // Removed before the first ASSERT, since a failing one would leave the test and the copy would
    // stay behind.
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
