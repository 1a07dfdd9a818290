/*
 * Runs the whole update check against a local test service and looks at both ends: the JSON
 * delivered to the caller and the requests the service recorded. A check scans the program folder
 * and writes "files.json", fetches the domain from conf.json, encrypts the compact manifest and
 * posts it to that domain's "updates." host. Each test sets the service's behaviour before calling
 * check(), since the replies are used during that call. Failures at each stage carry their own
 * prefix, and the number of recorded requests shows how far the check got.
 */
#include "updater/check.hpp"

#include <gtest/gtest.h>

#include "platform/crypto.hpp"
#include "support/update_stand_in.hpp"
#include "updater/scramble.hpp"

namespace mirvak::updater {
namespace {

using testing::read_file;
using testing::run_task;
using testing::ScratchDir;
using testing::UpdateStandIn;
using testing::write_file;

// Gives each test a fresh service and an empty program folder, so request counts and file lists
// start from nothing.
class UpdaterCheck : public ::testing::Test {
protected:
    UpdateStandIn service;
    ScratchDir program;

    // The lambda holds its own copy of the folder path. The executable need not exist: most tests
    // here never create it, and only its parent folder decides what is scanned.
    ExecutablePath exe() const {
        return [dir = program.path()]() -> Result<std::filesystem::path, std::string> {
            return dir / "mirvak-vpn.exe";
        };
    }
    Result<nlohmann::json, std::string> check() { return run_task(run_update_check(exe())); }
    // On an unexpected success it records a failure and returns an empty string, so callers can
    // compare the text without calling error() on a good result.
    std::string check_error() {
        auto result = check();
        EXPECT_FALSE(result.ok()) << (result.ok() ? result->dump() : "");
        return result.ok() ? std::string() : result.error();
    }
};

TEST_F(UpdaterCheck, SendsTheScrambledManifestAndDeliversTheReplyWithSortedKeys) {
    write_file(program.path() / "mirvak-vpn.exe", "exe");
    write_file(program.path() / "resources" / "rules.json", "{}");
    service.set_behaviour({{"check", {{"body", R"({"hasUpdate":true,"required":false})"}}}});

    auto result = check();
    ASSERT_TRUE(result.ok()) << result.error();
    const std::string delivered = result->dump();
    // The generic JSON value sorts object keys, so "checksum" comes before "localPath" and "name"
    // here, unlike in the text that is encrypted and sent.
    EXPECT_EQ(delivered.find("{\"clientManifest\":{\"clientManifest\":[{\"checksum\":"), 0u)
        << delivered;
    // The reply is delivered as one string holding the service's text, not as a parsed object.
    EXPECT_EQ((*result)["updateInfo"], R"({"hasUpdate":true,"required":false})");
    ASSERT_EQ((*result)["clientManifest"]["clientManifest"].size(), 2u);

    // The plaintext keeps declaration order and the order of "files.json".
    Manifest manifest;
    // Arrays keep their order in JSON, so rebuilding the manifest from the delivered entries gives
    // the order the scan used. Both written forms can then be compared byte for byte.
    for (const auto& e : (*result)["clientManifest"]["clientManifest"]) {
        manifest.clientManifest.push_back({e["name"], e["checksum"], e["localPath"]});
    }
    std::string compact, pretty;
    write_manifest_compact(manifest, compact);
    write_manifest_pretty(manifest, pretty);
    EXPECT_EQ(read_file(program.path() / "files.json"), pretty);

    const auto requests = service.requests();
    // Exactly two requests in this order: the domain has to be known before the check can be
    // addressed.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], "/mrvk/conf.json");
    EXPECT_EQ(requests[1]["method"], "POST");
    EXPECT_EQ(requests[1]["path"], "/bundles/check");
    EXPECT_EQ(requests[1]["host"], "updates.localhost:" + std::to_string(service.port()));
    EXPECT_EQ(requests[1]["plaintext"], compact);
    // Encrypting the same text again with the same key must give the same body, so this comparison
    // relies on encrypt_data giving equal output for equal input.
    EXPECT_EQ(requests[1]["body"],
              encrypted_body(encrypt_data(compact, service.key_hex()).value()));
    bool content_type = false;
    for (const auto& header : requests[1]["headers"]) {
        if (header[0] == "Content-Type") {
            content_type = header[1] == "application/json";
        }
    }
    EXPECT_TRUE(content_type);

    // An absent path gives an empty FileEntry, so the expectations below fail on the value instead
    // of reading past the list.
    const auto entry = [&](std::string_view local) {
        for (const auto& e : manifest.clientManifest) {
            if (e.localPath == local) {
                return e;
            }
        }
        return FileEntry{};
    };
    EXPECT_EQ(entry("mirvak-vpn.exe").name, "mirvak-vpn.exe");
    EXPECT_EQ(entry("mirvak-vpn.exe").checksum, platform::sha256_hex("exe"));
    // In the system's own separators.
    EXPECT_EQ(entry((std::filesystem::path("resources") / "rules.json").string()).name,
              "rules.json");

    // The second check lists the "files.json" the first one wrote.
    const std::string first_files_json = read_file(program.path() / "files.json");
    // The old text is read before this call because the check writes "files.json" again. The
    // listed checksum belongs to the old text, since the scan comes before the write.
    auto again = check();
    ASSERT_TRUE(again.ok());
    bool listed = false;
    for (const auto& e : (*again)["clientManifest"]["clientManifest"]) {
        if (e["localPath"] == "files.json") {
            listed = true;
            EXPECT_EQ(e["checksum"], platform::sha256_hex(first_files_json));
        }
    }
    EXPECT_TRUE(listed);
}

TEST_F(UpdaterCheck, CreatesAMissingProgramFolderAndSendsAnEmptyManifest) {
    // Two levels are missing, so creating only the last folder would not be enough.
    const auto nested = program.path() / "not" / "yet";
    auto result = run_task(run_update_check(
        [&]() -> Result<std::filesystem::path, std::string> { return nested / "mirvak-vpn.exe"; }));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ((*result)["clientManifest"], nlohmann::json::parse(R"({"clientManifest":[]})"));
    EXPECT_EQ(read_file(nested / "files.json"), "{\n  \"clientManifest\": []\n}");
    EXPECT_EQ(service.requests().back()["plaintext"], R"({"clientManifest":[]})");
}

// A failure from the callback is passed on behind a prefix. The bare name "x" is a valid path, but
// its parent is empty, which has an error of its own.
TEST_F(UpdaterCheck, ExecutablePathFailures) {
    auto no_exe = run_task(run_update_check(
        []() -> Result<std::filesystem::path, std::string> { return fail(std::string("gone")); }));
    EXPECT_EQ(no_exe.error(), "Failed to get current exe path: gone");
    auto no_parent = run_task(run_update_check(
        []() -> Result<std::filesystem::path, std::string> { return std::filesystem::path("x"); }));
    EXPECT_EQ(no_parent.error(), "Parent directory not found");
}

// A null text marks a status that must succeed: 203 shows that success is the whole range and not
// just 200. 599 has no standard phrase and gets a fixed filler.
TEST_F(UpdaterCheck, StatusOutsideTwoHundredsRejectsWithItsPhrase) {
    const struct {
        int status;
        const char* text;
    } cases[] = {
        {404, "Server responded with status: 404 Not Found"},
        {599, "Server responded with status: 599 <unknown status code>"},
        {203, nullptr},
        {418, "Server responded with status: 418 I'm a teapot"},
#ifndef _WIN32
        // Wine's WinHTTP fails a redirect that names no place to go (error 12150).
        {301, "Server responded with status: 301 Moved Permanently"},
#endif
    };
    for (const auto& c : cases) {
        service.set_behaviour({{"check", {{"status", c.status}, {"body", "x"}}}});
        auto result = check();
        if (c.text == nullptr) {
            EXPECT_TRUE(result.ok()) << c.status;
        } else {
            ASSERT_FALSE(result.ok()) << c.status;
            EXPECT_EQ(result.error(), c.text);
        }
    }
}

// In the second row the header says windows-1251 while the body carries a UTF-16LE mark, and the
// mark wins. A body that breaks off, after 100 of 5000 bytes or with 5 of 50 announced, does not
// fail the check: it still succeeds, with "Unknown error" as the text. A reply that gives no
// length at all is read normally.
TEST_F(UpdaterCheck, ReplyBodiesAreDecodedByCharsetAndByteOrderMark) {
    const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    const struct {
        nlohmann::json reply;
        std::string text;
    } cases[] = {
        {{{"content_type", "text/plain; charset=windows-1251"},
          {"body", privet},
          {"charset", "cp1251"}},
         privet},
        {{{"content_type", "text/plain; charset=windows-1251"},
          {"body", privet},
          {"charset", "utf-16-le"},
          {"bom", "fffe"}},
         privet},
        {{{"content_type", "text/plain; charset=bogus"}, {"body", privet}}, privet},
        {{{"status", 204}, {"body", ""}, {"length", "none"}}, ""},
        {{{"body", "<html>busy</html>"}, {"content_type", nullptr}}, "<html>busy</html>"},
        {{{"body", std::string(5000, 'x')}, {"break_after", 100}}, "Unknown error"},
        {{{"body", "short"}, {"length", 50}}, "Unknown error"},
        {{{"body", "no length given"}, {"length", "none"}}, "no length given"},
    };
    for (const auto& c : cases) {
        service.set_behaviour({{"check", c.reply}});
        auto result = check();
        ASSERT_TRUE(result.ok()) << c.reply.dump() << ": " << result.error();
        EXPECT_EQ((*result)["updateInfo"], c.text) << c.reply.dump();
    }
}

// Two kinds of failure are kept apart. JSON that parses but has no string under "current", be it
// an array, a number or null, reports the missing field; a body that does not parse reports a
// decoding error. The byte order mark that the check reply tolerates makes conf.json unreadable.
TEST_F(UpdaterCheck, BaseDomainFailures) {
    const struct {
        nlohmann::json conf;
        std::string error;
    } cases[] = {
        {{{"body", "[1]"}}, "Failed to get base domain: Missing 'current' field in conf.json"},
        {{{"body", R"({"current":7})"}},
         "Failed to get base domain: Missing 'current' field in conf.json"},
        {{{"body", R"({"current":null})"}},
         "Failed to get base domain: Missing 'current' field in conf.json"},
        {{{"body", "<html></html>"}, {"status", 404}},
         "Failed to get base domain: error decoding response body"},
        {{{"body", "{\"current\":\"x\"}"}, {"bom", "efbbbf"}},
         "Failed to get base domain: error decoding response body"},
    };
    for (const auto& c : cases) {
        service.set_behaviour({{"conf", c.conf}});
        EXPECT_EQ(check_error(), c.error) << c.conf.dump();
        EXPECT_EQ(service.requests().back()["path"], "/mrvk/conf.json") << "no check was sent";
    }
}

// The status of conf.json is not looked at. The 404 rows in this test and the one above differ
// only in whether the body parses.
TEST_F(UpdaterCheck, ConfServedWithAnErrorStatusStillGivesTheDomain) {
    service.set_behaviour(
        {{"conf",
          {{"status", 404},
           {"body",
            nlohmann::json{{"current", "localhost:" + std::to_string(service.port())}}.dump()}}}});
    EXPECT_TRUE(check().ok());
}

TEST_F(UpdaterCheck, BadServiceUrlFailsAtTheSend) {
    // The space makes the host unusable in a URL. The domain itself is accepted as text, so the
    // error carries the prefix of the send and not that of the domain lookup.
    service.set_behaviour({{"conf", {{"body", R"({"current":"bad host"})"}}}});
    const std::string error = check_error();
    EXPECT_EQ(error.rfind("Failed to send JSON: ", 0), 0u) << error;
    // Some explanation must follow the prefix; its wording is left open.
    EXPECT_GT(error.size(), std::string("Failed to send JSON: ").size());
}

TEST_F(UpdaterCheck, UnreachableConfHostFailsWithTheClientText) {
    // Changed after the fixture is built and still picked up, so the setting is read during the
    // check. The test expects nothing to answer on port 1.
    testing::set_env("MIRVAK_UPDATE_CONF_HOST", "storage.localhost:1");
    const std::string error = check_error();
    EXPECT_EQ(error.rfind("Failed to get base domain: ", 0), 0u) << error;
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(UpdaterCheck, BadKeySettingIsRefusedBeforeSending) {
    testing::set_env("MIRVAK_UPDATE_KEY", "abcd");
    EXPECT_EQ(check_error(),
              "Failed to encrypt data: the update key setting must be 64 hexadecimal digits, but "
              "it has 4 characters");
    // The one request is for conf.json: encryption comes after the domain lookup and before the
    // post, so a bad key stops the manifest from going out.
    EXPECT_EQ(service.requests().size(), 1u);
}

}  // namespace
}  // namespace mirvak::updater
