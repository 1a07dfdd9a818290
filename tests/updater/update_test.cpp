/*
 * Runs the whole update command against a local service and checks what reaches the wire, the disk
 * and the app. A run asks for conf.json, sends the scrambled manifest, reads back a list of files,
 * asks for their sizes in a first pass and only then downloads. Ordinary files go under the
 * program folder; an entry named mirvak-vpn.exe goes to a temporary folder and then replaces the
 * program. Tests set the service's answers with serve or set_behaviour before a run, and often
 * match only the start of an error, as the rest comes from lower layers.
 */
#include "updater/update.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "platform/code_signature.hpp"
#include "platform/crypto.hpp"
#include "platform/file.hpp"
#include "platform/self_update.hpp"
#include "support/update_stand_in.hpp"
#include "support/updater_fixture.hpp"
#include "updater/download.hpp"
#include "updater/file_list.hpp"
#include "updater/replace.hpp"
#include "updater/scramble.hpp"

namespace mirvak::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::run_task;
using testing::ScratchDir;
using testing::sign_file;
using testing::UpdateStandIn;
using testing::write_file;

// Each test starts with a signed program at exe, the file whose signer the downloads are compared
// with. The service, the folders and the recorded app events come from the base fixture.
class UpdaterUpdate : public testing::UpdaterFixture {
protected:
    void SetUp() override {
        fs::copy_file(MIRVAK_UPDATER_PROBE, exe);
        sign_file(exe);
    }

    // Drives the command's task to its end before returning, so files, requests and events can be
    // checked straight away.
    Result<Finish, std::string> update(
        const json& manifest = json::parse(R"({"clientManifest":[]})")) {
        return run_task(run_update(app, manifest, exe_path()));
    }
    // A run that succeeds is recorded as a failure without stopping the test, and the empty text
    // returned then lets a caller's loop go on to its next case.
    std::string update_error(const json& manifest = json::parse(R"({"clientManifest":[]})")) {
        auto result = update(manifest);
        EXPECT_FALSE(result.ok());
        return result.ok() ? std::string() : result.error();
    }
    // Counts requests by path alone, so the size pass and the download of one file count as two.
    int requests_for(std::string_view path) const {
        int n = 0;
        for (const auto& r : service.requests()) {
            n += r["path"] == path;
        }
        return n;
    }
};

TEST_F(UpdaterUpdate, SendsTheManifestWithSortedKeysAndDownloadsIntoTheProgramFolder) {
    write_file(program.path() / "data" / "old.txt", "stale");
    // Backslashes and slashes both separate folders in localPath, and missing folders are created.
    // The last four elements have no text under url and are passed over without an error or a
    // request.
    serve(json::array({
              {{"url", service.file_url("a")}, {"name", "a.txt"}, {"localPath", "data\\old.txt"}},
              {{"url", service.file_url("b")}, {"name", "b.json"}, {"localPath", "x/y/b.json"}},
              42,
              "text",
              {{"url", 7}},
              {{"name", "no url"}},
          }),
          {{"/files/a", {{"body", "fresh"}}}, {"/files/b", {{"body", "{}"}}}});
    const json manifest =
        json::parse(R"({"clientManifest":[{"name":"n","checksum":"c","localPath":"l\u0001/é"}]})");
    auto result = update(manifest);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, Finish::Done);
    EXPECT_EQ(read_file(program.path() / "data" / "old.txt"), "fresh");
    EXPECT_EQ(read_file(program.path() / "x" / "y" / "b.json"), "{}");

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 6u);  // conf, update, two sizes, two downloads
    EXPECT_EQ(requests[1]["path"], "/bundles/update");
    // Keys go out sorted, whatever their order in the manifest's text. The control character stays
    // an escape, while é goes out as its two UTF-8 bytes.
    EXPECT_EQ(requests[1]["plaintext"],
              "{\"clientManifest\":[{\"checksum\":\"c\",\"localPath\":\"l\\u0001/"
              "\xC3\xA9\",\"name\":\"n\"}]}");
    EXPECT_EQ(requests_for("/files/a"), 2);
    // Sizes 5 and 2 make a total of 7: after the first file 5 / 7 gives 71.43 percent, after the
    // second 100.
    EXPECT_EQ(progress(), (std::vector<std::string>{"71.42857142857143", "100.0"}));
}

TEST_F(UpdaterUpdate, ProgressFollowsTheDeclaredTotal) {
    const std::string a(400, 'a'), b(600, 'b'), c(100, 'c');
    serve(json::array({{{"url", service.file_url("a")}, {"localPath", "a"}},
                       {{"url", service.file_url("b")}, {"localPath", "b"}},
                       {{"url", service.file_url("c")}, {"localPath", "c"}}}),
          {{"/files/a", {{"body", a}, {"chunk", 100}}},
           {"/files/b", {{"body", b}, {"chunk", 150}}},
           // Declares nothing: the total stays 1000 and the last value passes 100.
           {"/files/c", {{"body", c}, {"length", "none"}}}});
    ASSERT_TRUE(update().ok());
    const auto values = progress();
    ASSERT_GE(values.size(), 3u);
    // Only the sums at the ends of files are looked for, as the bytes may reach the client in
    // other chunks than the service wrote.
    auto at = [&](const std::string& v) { return std::find(values.begin(), values.end(), v); };
    EXPECT_NE(at("40.0"), values.end());   // the end of the first file
    EXPECT_NE(at("100.0"), values.end());  // the end of the second
    EXPECT_LT(at("40.0"), at("100.0"));
    // 1100 bytes received of 1000 declared. The ratio is taken first and then multiplied by 100,
    // which leaves the rounding error in the last digit.
    EXPECT_EQ(values.back(), "110.00000000000001");
    EXPECT_EQ(read_file(program.path() / "c"), c);
}

TEST_F(UpdaterUpdate, NoDeclaredLengthsGiveNullProgressAndEmptyBodiesNoEvent) {
    serve(json::array({{{"url", service.file_url("a")}, {"localPath", "a"}},
                       {{"url", service.file_url("empty")}, {"localPath", "empty"}}}),
          {{"/files/a", {{"body", "abc"}, {"length", "none"}}},
           {"/files/empty", {{"body", ""}, {"length", "none"}}}});
    ASSERT_TRUE(update().ok());
    const auto values = progress();
    ASSERT_FALSE(values.empty());
    // Without a declared length the total stays 0, and progress_value gives null for that, however
    // many bytes have come.
    for (const auto& v : values) {
        EXPECT_EQ(v, "null");
    }
    EXPECT_TRUE(fs::exists(program.path() / "empty"));
    EXPECT_EQ(fs::file_size(program.path() / "empty"), 0u);
}

TEST_F(UpdaterUpdate, RefusedLocalPathsEndTheCommandBeforeTheirDownload) {
    // Both separators follow the same rules: no step above the folder, no root, no drive letter.
    // "a/.." does not climb out, but it names the program folder itself and not a file in it, and
    // an empty path names nothing.
    for (const std::string local :
         {"../x", "..\\x", "/etc/x", "\\x", "C:x", "c:\\x", "a/../../x", "a\\..\\x", "", "a/.."}) {
        serve(json::array({{{"url", service.file_url("f")}, {"localPath", local}}}),
              {{"/files/f", {{"body", "x"}}}});
        // Counted anew for each path, so that a second request, which would be the download, shows
        // as a rise of two.
        const int before = requests_for("/files/f");
        const std::string error = update_error();
        EXPECT_EQ(error.rfind("Refused localPath '" + local + "': ", 0), 0u) << error;
        EXPECT_EQ(requests_for("/files/f"), before + 1) << "only the size pass asked: " << local;
    }
    // Names are compared with their case: this one is not taken for the program's executable, so
    // the entry is an ordinary file and needs a localPath.
    serve(json::array({{{"url", service.file_url("f")}, {"name", "MIRVAK-VPN.EXE"}}}),
          {{"/files/f", {{"body", "x"}}}});
    EXPECT_EQ(update_error(), "The file from " + service.file_url("f") + " has no 'localPath'");
    EXPECT_TRUE(app.events().empty());
}

TEST_F(UpdaterUpdate, DownloadFailures) {
    write_file(program.path() / "keep.txt", "old");
    const std::string f = service.file_url("f");
    // The second reply promises 8000 bytes and sends 4000, the third stops after 1000 of 40000.
    // Both have to end as errors and not as short files.
    const struct {
        json file;
        std::string error;
    } cases[] = {
        {{{"status", 404}, {"body", "gone"}},
         "Failed to download file from " + f + ": server responded with status: 404 Not Found"},
        {{{"body", std::string(4000, 'x')}, {"length", 8000}},
         "Failed to read chunk from " + f + ": "},
        {{{"body", std::string(40000, 'x')}, {"break_after", 1000}},
         "Failed to read chunk from " + f + ": "},
    };
    for (const auto& c : cases) {
        serve(json::array({{{"url", f}, {"localPath", "keep.txt"}}}), {{"/files/f", c.file}});
        const std::string error = update_error();
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        // An expected text that ends in a space is only a prefix, and a cause must follow it. A
        // text with another ending is complete and may match exactly.
        EXPECT_GT(error.size(), c.error.size() - (c.error.back() == ' ' ? 0 : 1)) << error;
    }
    // A 404 leaves an existing file alone.
    write_file(program.path() / "keep.txt", "old");
    serve(json::array({{{"url", f}, {"localPath", "keep.txt"}}}),
          {{"/files/f", {{"status", 404}}}});
    (void)update_error();
    EXPECT_EQ(read_file(program.path() / "keep.txt"), "old");

    // An address that cannot be parsed already fails in the size pass, so no download starts.
    serve(json::array({{{"url", "not a url"}, {"localPath", "x"}}}));
    EXPECT_EQ(update_error().rfind("Failed to HEAD not a url: ", 0), 0u);
}

// A failed pass leaves every file as it was: a broken download, or a later
// file's failure, replaces nothing, and nothing is left beside the targets.
TEST_F(UpdaterUpdate, AFailedPassReplacesNoFile) {
    const std::string a = service.file_url("a");
    const std::string b = service.file_url("b");
    const json broken = {{"body", std::string(40000, 'x')}, {"break_after", 1000}};
    const struct {
        json files;
        std::string error;
    } cases[] = {
        // The rule set's download breaks off after 1,000 bytes.
        {{{"/files/a", broken}, {"/files/b", {{"body", "new b"}}}}, "Failed to read chunk from "},
        // The first file is complete when the second one fails.
        {{{"/files/a", {{"body", "new a"}}}, {"/files/b", broken}},
         "Failed to read chunk from " + b},
        {{{"/files/a", {{"body", "new a"}}}, {"/files/b", {{"status", 500}}}},
         "Failed to download file from " + b},
    };
    // A finished download has to wait until the whole list is through. Were each file put in its
    // place as it ended, the last two cases would leave the new a.json next to the old b.txt.
    for (const auto& c : cases) {
        write_file(program.path() / "rules" / "a.json", "old a");
        write_file(program.path() / "b.txt", "old b");
        serve(json::array({{{"url", a}, {"localPath", "rules/a.json"}},
                           {{"url", b}, {"localPath", "b.txt"}}}),
              c.files);
        const std::string error = update_error();
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(read_file(program.path() / "rules" / "a.json"), "old a") << error;
        EXPECT_EQ(read_file(program.path() / "b.txt"), "old b") << error;
        std::vector<std::string> left;
        // Listing the whole folder also catches a partial download left under another name, such
        // as the .part file that a later test looks for.
        for (const auto& e : fs::recursive_directory_iterator(program.path())) {
            left.push_back(fs::relative(e.path(), program.path()).string());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left,
                  (std::vector<std::string>{"b.txt", "mirvak-vpn.exe", "rules", "rules/a.json"}))
            << error;
    }
    // Whole: both files take their places.
    serve(json::array(
              {{{"url", a}, {"localPath", "rules/a.json"}}, {{"url", b}, {"localPath", "b.txt"}}}),
          {{"/files/a", {{"body", "new a"}}}, {"/files/b", {{"body", "new b"}}}});
    ASSERT_TRUE(update().ok());
    EXPECT_EQ(read_file(program.path() / "rules" / "a.json"), "new a");
    EXPECT_EQ(read_file(program.path() / "b.txt"), "new b");
}

// The service's own list travels over HTTPS; a plain http:// file is refused
// before any file is fetched.
TEST_F(UpdaterUpdate, PlainHttpAddressesAreRefused) {
    // The port is the service's own, so a request that did go out would be counted by the last
    // check.
    const std::string plain = "http://files.localhost:" + std::to_string(service.port()) + "/f";
    serve(json::array({{{"url", service.file_url("a")}, {"localPath", "a"}},
                       {{"url", plain}, {"localPath", "b"}}}),
          {{"/files/a", {{"body", "a"}}}});
    const std::string error = update_error();
    EXPECT_EQ(error.rfind("Failed to HEAD " + plain + ": Protocol \"http\" not supported", 0), 0u)
        << error;
    // The size pass covers the whole list before the first download, so the refusal of b also
    // keeps a, whose address is accepted, from being written.
    EXPECT_FALSE(fs::exists(program.path() / "a"));
    EXPECT_EQ(requests_for("/f"), 0);
}

TEST_F(UpdaterUpdate, ReplyFailures) {
    const std::string key = service.key_hex();
    // Builds a reply with the service's key, so a case can get past the decoding and reach the
    // checks on the list inside.
    const auto scrambled = [&](const std::string& plain) {
        return json{{"encrypted", encrypt_data(plain, key).value()}}.dump();
    };
    ScratchDir files;
    const fs::path huge = files.path() / "huge";
    // One byte over the bound, which the message below gives as 8388608, so this is the smallest
    // reply that must be refused.
    write_file(huge, std::string(kServiceReplyLimits.max_bytes + 1, ' '));
    // The message tells how far a reply got: reading it, parsing the envelope, finding a text
    // under "encrypted", decoding it, parsing the list inside. The 500 reply fails for its HTML
    // and not for its status.
    const struct {
        json update;
        std::string error;
    } cases[] = {
        {{{"body", "[1]"}}, "Missing 'encrypted' field in response"},
        {{{"body", R"({"encrypted":5})"}}, "Missing 'encrypted' field in response"},
        {{{"body", R"({"encrypted":null})"}}, "Missing 'encrypted' field in response"},
        {{{"status", 500}, {"body", "<html>oops</html>"}}, "Failed to parse response JSON: "},
        {{{"body", R"({"encrypted":""} x)"}}, "Failed to parse response JSON: "},
        {{{"body", R"({"encrypted":"abc"})"}}, "Failed to decrypt response: Odd number of digits"},
        {{{"body", R"({"encrypted":"0011 0"})"}},
         "Failed to decrypt response: Invalid character ' ' at position 4"},
        {{{"body", scrambled("{}")}},
         "Failed to parse response JSON: invalid type: object, expected a sequence"},
        {{{"body", scrambled("[1] x")}}, "Failed to parse response JSON: "},
        {{{"body", std::string(40000, ' ')}, {"break_after", 100}},
         "Failed to get response text: "},
        // Out of bounds: refused with the bound, before any of it is taken apart.
        {{{"body", std::string(20000, '[')}},
         "Failed to parse response JSON: the reply is nested deeper than 32 levels"},
        {{{"body", R"({"encrypted":"", "x":)" + std::string(33, '[') + std::string(33, ']') + "}"}},
         "Failed to parse response JSON: the reply is nested deeper than 32 levels"},
        {{{"body", scrambled(std::string(100, '[') + std::string(100, ']'))}},
         "Failed to parse response JSON: the file list is nested deeper than 32 levels"},
        {{{"body_file", huge.string()}},
         "Failed to get response text: the reply is larger than 8388608 bytes"},
    };
    for (const auto& c : cases) {
        service.set_behaviour({{"update", c.update}});
        const std::string error = update_error();
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.update.dump().substr(0, 80) << " -> " << error;
    }
    // Nested up to the bound: taken (an element that is no object names no file).
    service.set_behaviour(
        {{"update", {{"body", scrambled(std::string(32, '[') + std::string(32, ']'))}}}});
    auto within = update();
    EXPECT_TRUE(within.ok()) << within.error();

    // Brackets that never close would be a syntax error, but the depth is what gets reported.
    // conf.json is held to the same 32 levels as the update reply, and a failure here ends the
    // command at its first request.
    service.set_behaviour({{"conf", {{"body", std::string(20000, '[')}}}});
    EXPECT_EQ(update_error(),
              "Failed to get base domain: conf.json is nested deeper than 32 levels");
}

TEST_F(UpdaterUpdate, EnvelopesWithByteOrderMarksAndErrorStatusesStillCount) {
    const std::string body =
        json{{"encrypted", encrypt_data("[]", service.key_hex()).value()}}.dump();
    // A good envelope counts even under status 500, and a byte order mark in front of it does no
    // harm. In the third case the body comes as little-endian UTF-16 and has to be converted
    // before it is parsed as JSON.
    const json cases[] = {
        {{"body", body}, {"status", 500}},
        {{"body", body}, {"bom", "efbbbf"}},
        {{"body", body}, {"charset", "utf-16-le"}, {"bom", "fffe"}},
    };
    for (const auto& c : cases) {
        service.set_behaviour({{"update", c}});
        auto result = update(json(nullptr));
        ASSERT_TRUE(result.ok()) << c.dump() << ": " << result.error();
        // An empty list brings no file requests, so the last request is still the one that carried
        // the manifest. A null manifest goes out as the text null.
        EXPECT_EQ(service.requests().back()["plaintext"], "null");
    }
    EXPECT_TRUE(app.events().empty());
}

// Program files other than the executable are checked before they take their place.
TEST_F(UpdaterUpdate, ProgramFilesMustCarryTheProgramsSignature) {
    const fs::path engine = program.path() / "resources" / "mirvak-box" / "win" / "mirvak-box.exe";
    write_file(engine, "old engine");
    ScratchDir files;
    const fs::path unsigned_engine = files.path() / "unsigned";
    const fs::path other_engine = files.path() / "other";
    const fs::path signed_engine = files.path() / "signed";
    for (const auto& p : {unsigned_engine, other_engine, signed_engine}) {
        // The literal is split after the escape, as \x would otherwise take the E of ELF for one
        // more hexadecimal digit.
        write_file(p,
                   "\x7F"
                   "ELF new engine");
    }
    sign_file(other_engine, "other-signer.key");
    sign_file(signed_engine);
    // The accepted file comes last, because the refused cases expect the old engine to be still in
    // place.
    const struct {
        fs::path body;
        std::string error;
    } cases[] = {
        {unsigned_engine, "it carries no signature"},
        {other_engine, "it is signed by another signer"},
        {signed_engine, ""},
    };
    for (const auto& c : cases) {
        serve(json::array({{{"url", service.file_url("engine")},
                            {"localPath", "resources/mirvak-box/win/mirvak-box.exe"}}}),
              {{"/files/engine", {{"body_file", c.body.string()}}}});
        auto result = update();
        if (c.error.empty()) {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(read_file(engine), read_file(signed_engine));
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), "The downloaded program file " + engine.string() +
                                          " was refused: " + c.error);
            EXPECT_EQ(read_file(engine), "old engine");
        }
        // Neither a refusal nor a replacement may leave the partial file beside the engine.
        EXPECT_FALSE(fs::exists(engine.string() + ".part"));
    }
}

TEST_F(UpdaterUpdate, AnUnsignedNewExecutableIsRefusedAndRemoved) {
    ScratchDir files;
    write_file(files.path() / "new.exe",
               "\x7F"
               "ELF unsigned build");
    const std::string before = read_file(exe);
    serve(json::array({{{"url", service.file_url("exe")}, {"name", "mirvak-vpn.exe"}}}),
          {{"/files/exe", {{"body_file", (files.path() / "new.exe").string()}}}});
    EXPECT_EQ(update_error(), "The downloaded executable was refused: it carries no signature");
    EXPECT_EQ(read_file(exe), before);
    // A refused executable is removed from the temporary folder, while an accepted one stays
    // there, as the test of the whole road shows. The app is not asked to exit either, so the old
    // program goes on running.
    EXPECT_TRUE(temporary_files().empty());
    EXPECT_TRUE(app.exit_codes().empty());
}

TEST_F(UpdaterUpdate, AnUnsignedBuildTakesNoExecutable) {
    ScratchDir files;
    // Overwrites the signed copy from SetUp. A new build must match the signer of the present one,
    // and without a signature there is nobody to match, so even a signed download is refused.
    write_file(exe,
               "\x7F"
               "ELF local build without a signature");
    fs::copy_file(MIRVAK_UPDATER_PROBE, files.path() / "new.exe");
    sign_file(files.path() / "new.exe");
    serve(json::array({{{"url", service.file_url("exe")}, {"name", "mirvak-vpn.exe"}}}),
          {{"/files/exe", {{"body_file", (files.path() / "new.exe").string()}}}});
    const std::string error = update_error();
    EXPECT_EQ(error.rfind("The downloaded executable was refused: this build is not signed", 0), 0u)
        << error;
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(UpdaterUpdate, TempTargetsAreFreshOwnerOnlyFilesInFreshFolders) {
    auto first = create_executable_temp();
    auto second = create_executable_temp();
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first->path, second->path);
    for (const auto& pending : {*first, *second}) {
        const fs::path folder = pending.path.parent_path();
        EXPECT_EQ(folder.parent_path(), temporary.path());
        const std::string name = folder.filename().string();
        // Ten is ".tmp" plus six letters or digits. The folder's name makes the path unique, so
        // the file inside can keep its fixed name.
        ASSERT_EQ(name.size(), 10u);
        EXPECT_EQ(name.substr(0, 4), ".tmp");
        for (char c : name.substr(4)) {
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(pending.path.filename(), "mirvak-vpn.exe");
        // In octal the modes are 0700 for the folder and 0600 for the file: other users get no
        // access to either, and the file is not executable at this stage.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(fs::status(pending.path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(fs::file_size(pending.path), 0u);
    }
}

// A link in the program folder, to a folder or to a file, must not carry a
// download outside it: the update is refused and nothing is written there.
TEST_F(UpdaterUpdate, LinksInTheProgramFolderAreRefused) {
    ScratchDir outside;
    write_file(outside.path() / "victim.txt", "outside");
    fs::create_directory_symlink(outside.path(), program.path() / "linked");
    fs::create_symlink(outside.path() / "victim.txt", program.path() / "victim.txt");
    const fs::path linked = program.path() / "linked";
    const fs::path linked_file = program.path() / "victim.txt";
    // A link on the way to the file stops the creation of folders, and a link in the last place
    // stops the creation of the file. The reason names the link itself, so the second case reports
    // "linked" and not the deeper folder.
    const struct {
        std::string local_path;
        std::string error;
    } cases[] = {
        {"linked/new.txt", "Failed to create directories for '" + (linked / "new.txt").string() +
                               "': " + platform::refused_link(linked).display()},
        {"linked\\deeper\\victim.txt", "Failed to create directories for '" +
                                           (linked / "deeper" / "victim.txt").string() +
                                           "': " + platform::refused_link(linked).display()},
        {"victim.txt", "Failed to create file " + linked_file.string() + ": " +
                           platform::refused_link(linked_file).display()},
    };
    for (const auto& c : cases) {
        serve(json::array({{{"url", service.file_url("a")}, {"localPath", c.local_path}}}),
              {{"/files/a", {{"body", "from the service"}}}});
        EXPECT_EQ(update_error(), c.error) << c.local_path;
        EXPECT_EQ(read_file(outside.path() / "victim.txt"), "outside");
        // victim.txt is the one entry expected there; a new.txt or a "deeper" folder would raise
        // the count.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()),
                  1);
    }
    // The link has to stay a link: neither followed nor replaced by the downloaded file.
    EXPECT_TRUE(fs::is_symlink(linked_file));
}

// What was checked is what is installed: the new executable is checked and
// copied through the handle it was downloaded with, so a file put under its
// name after the check is never installed.
TEST_F(UpdaterUpdate, TheCheckedExecutableIsTheInstalledOne) {
    auto pending = create_executable_temp();
    ASSERT_TRUE(pending.ok()) << pending.error();
    ScratchDir files;
    const fs::path checked = files.path() / "checked.exe";
    fs::copy_file(MIRVAK_UPDATER_PROBE, checked);
    {
        // The added bytes make this build differ from the one at exe, so the last comparison can
        // tell whether it was installed. Signing comes afterwards, since a signature does not hold
        // for bytes changed after it was made.
        std::ofstream append(checked, std::ios::binary | std::ios::app);
        append << "checked build";
    }
    sign_file(checked);
    ASSERT_TRUE(pending->file->write_all(read_file(checked)).ok());
    auto verified = platform::verify_same_signer(*pending->file, pending->path, exe);
    ASSERT_TRUE(verified.ok()) << verified.error();

    // On POSIX systems removing the name leaves the open file alone, so the handle still reaches
    // the checked bytes while the path now leads to another file.
    fs::remove(pending->path);
    write_file(pending->path,
               "\x7F"
               "ELF put in its place after the check");
    // Takes the handle and not the temporary path; a copy by path would install the file written
    // just above.
    auto replaced = platform::replace_executable(exe, *pending->file);
    ASSERT_TRUE(replaced.ok()) << replaced.error().display();
    EXPECT_EQ(read_file(exe), read_file(checked));
}

// The whole road in a real program: it downloads a signed new build of itself,
// puts it in its place, ends with 0, and the new build starts after it ended.
TEST_F(UpdaterUpdate, ASignedNewExecutableReplacesTheProgramWhichComesBack) {
    ScratchDir state;
    ScratchDir files;
    const fs::path next = files.path() / "next.exe";
    fs::copy_file(MIRVAK_UPDATER_PROBE, next);
    {
        std::ofstream append(next, std::ios::binary | std::ios::app);
        append << "second build";
    }
    sign_file(next);
    // Taken after signing, because the signature is part of the file's bytes. This sum is how the
    // new build is recognised later.
    const std::string next_sum = platform::sha256_hex(read_file(next));
    // Two new executables in one list: both are fetched, the last one is installed.
    const fs::path first = files.path() / "first.exe";
    fs::copy_file(MIRVAK_UPDATER_PROBE, first);
    {
        std::ofstream append(first, std::ios::binary | std::ios::app);
        append << "first build";
    }
    sign_file(first);
    const std::string first_sum = platform::sha256_hex(read_file(first));
    serve(json::array({{{"url", service.file_url("first")}, {"name", "mirvak-vpn.exe"}},
                       {{"url", service.file_url("next")}, {"name", "mirvak-vpn.exe"}}}),
          {{"/files/first", {{"body_file", first.string()}}},
           {"/files/next", {{"body_file", next.string()}}}});

    // The program runs as its own process, because it has to end and come back, which the test
    // process cannot do itself. MIRVAK_PROBE_STATE names the folder where the new build leaves its
    // record.
    const std::string command =
        "MIRVAK_PROBE_STATE=" + testing::shell_quote(state.path().string()) + " " +
        testing::shell_quote(exe.string()) + " update";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    // Reads up to the end of the output before pclose waits for the command, so a full pipe cannot
    // block it.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("Replacing executable with temp file...\nRestarting application...\n"),
              std::string::npos)
        << out;

    const fs::path record = state.path() / "restarted.json";
    // The new build starts on its own after the old one has ended, so the test waits for its
    // record, at most 200 times 50 ms, which is 10 seconds.
    for (int i = 0; i < 200 && !fs::exists(record); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(record)) << "the new build never started";
    const json came_back = json::parse(read_file(record));
    EXPECT_EQ(came_back["exe"], exe.string());
    EXPECT_EQ(came_back["sha256"], next_sum);
    // Z is the letter Linux gives a process that has ended but was not yet collected by its
    // parent. The letter of a running process here would mean that the new build started too
    // early.
    EXPECT_TRUE(came_back["old_status"] == "" || came_back["old_status"] == "Z") << came_back;
    EXPECT_EQ(platform::sha256_hex(read_file(exe)), next_sum);
    for (const auto& file : came_back["inherited"]) {
        EXPECT_EQ(file.get<std::string>().find((state.path() / "held").string()), std::string::npos)
            << "the old process's open file reached the new one";
    }

    // The downloaded files stay in their folders in the temporary folder.
    std::set<std::string> left;
    // Compared by content, since the folders get fresh names on each run; the set makes the order
    // of the files irrelevant.
    for (const auto& file : temporary_files()) {
        left.insert(platform::sha256_hex(read_file(file)));
    }
    EXPECT_EQ(left, (std::set<std::string>{first_sum, next_sum}));
}

TEST(UpdaterProgress, ValuesDivideBeforeMultiplying) {
    // 1 / 3 * 100 gives the digits below, while 100 * 1 / 3 would end in 36. In the same way 1100
    // * 100 / 1000 would be exactly 110, so swapping the steps changes the texts sent as progress.
    EXPECT_EQ(progress_value(1, 3).dump(), "33.33333333333333");
    EXPECT_EQ(progress_value(1000, 1000).dump(), "100.0");
    EXPECT_EQ(progress_value(1100, 1000).dump(), "110.00000000000001");
    // A total of 0 gives null whether bytes have arrived or not, so 0 of 0 does not count as
    // complete.
    EXPECT_EQ(progress_value(5, 0).dump(), "null");
    EXPECT_EQ(progress_value(0, 0).dump(), "null");
}

}  // namespace
}  // namespace mirvak::updater
