/*
 * Exercises the scan from single helpers up to the whole manifest step. The step lists the program
 * folder, hashes each kept file as a job of its own, gathers the entries as jobs finish, and
 * replaces "files.json" at the end. Because jobs finish in no fixed order, tests compare sets, or
 * take the order from the returned manifest. Cases that need a resource limit or fewer rights run
 * the step in a child process, so the test process keeps its own limits and rights, and read the
 * result back from its console output.
 */
#include "updater/scan.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "platform/crypto.hpp"
#include "support/update_stand_in.hpp"
#include "updater/hashing.hpp"

namespace mirvak::updater {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_task;
using testing::ScratchDir;
using testing::write_file;

// A set drops duplicates, so a caller that cares about double entries must also check the size of
// the list.
std::set<std::string> local_paths(const std::vector<FileEntry>& entries) {
    std::set<std::string> out;
    for (const auto& e : entries) {
        out.insert(e.localPath);
    }
    return out;
}

TEST(UpdaterScan, ExclusionsApplyAtEveryDepthAndOnlyToExactNames) {
    ScratchDir program;
    const auto& root = program.path();
    // The extension is what follows the last dot, compared with case: "a.lib.bak" and "a.PDB"
    // stay, while "a.tar.lib" goes. ".lib" is a name without an extension, and so is kept.
    for (const char* kept : {"mirvak-vpn.exe", "a.PDB", "lib", ".lib", "a.", "a.lib.bak", "a.rlibx",
                             "Build/x.txt", "builds/x.txt", "sub/deeper/ok.dll", "sub/x.Lib"}) {
        write_file(root / kept, kept);
    }
    // The folder names are excluded below other folders too, as "sub/build/y.txt" shows, and
    // everything beneath them goes with them.
    for (const char* skipped : {"a.pdb", "a.lib", "a.rlib", "a.tar.lib", "build/x.txt",
                                "sub/build/y.txt", "sub/deeper/.fingerprint/z", "wix/a", "nsis/a",
                                "incremental/a", "examples/a", "deps/a", "bundle/a"}) {
        write_file(root / skipped, skipped);
    }
    fs::create_symlink(root / "sub", root / "link-to-sub");
    // A scan that followed links without remembering visited folders would not end here.
    fs::create_symlink(root, root / "sub" / "link-up");  // a loop back to the top
    // A link to nothing is passed over without failing the scan.
    fs::create_symlink(root / "missing", root / "broken");

    auto entries = run_task(scan_client_dir(root));
    ASSERT_TRUE(entries.ok()) << entries.error();
    const std::set<std::string> expected = {
        "mirvak-vpn.exe", "a.PDB",   "lib",         ".lib",         "a.",
        "a.lib.bak",      "a.rlibx", "Build/x.txt", "builds/x.txt", "sub/deeper/ok.dll",
        "sub/x.Lib",
    };
    // The linked folder is the same folder: listed once, under whichever name came first.
    std::set<std::string> got;
    for (auto path : local_paths(*entries)) {
        if (path.rfind("link-to-sub/", 0) == 0) {
            // 12 is the length of "link-to-sub/". Which of the two names is reached first depends
            // on the order the system lists the folder in, so both are brought to the same form.
            path = "sub/" + path.substr(12);
        }
        got.insert(path);
    }
    EXPECT_EQ(got, expected);
    // The set above would hide a file listed under both names; the count does not.
    EXPECT_EQ(entries->size(), expected.size());
    for (const auto& e : *entries) {
        EXPECT_EQ(e.name, fs::path(e.localPath).filename().string());
        EXPECT_EQ(e.checksum, platform::sha256_hex(read_file(root / e.localPath)));
    }
}

// A name that is not valid Unicode is no failure: the entry is made with empty
// texts, and a folder name that is not Unicode never matches an exclusion.
TEST(UpdaterScan, NamesThatAreNotUnicodeGiveEmptyTexts) {
    ScratchDir program;
    write_file(program.path() / "bad\xFF.txt", "content");
    write_file(program.path() / "build\xFF" / "kept", "x");
    auto entries = run_task(scan_client_dir(program.path()));
    ASSERT_TRUE(entries.ok());
    ASSERT_EQ(entries->size(), 2u);
    // Only the first file has a bad name of its own. "kept" lies in a badly named folder, so the
    // search goes by the empty name and the checksum confirms which file was found.
    const auto bad = std::find_if(entries->begin(), entries->end(),
                                  [](const FileEntry& e) { return e.name.empty(); });
    ASSERT_NE(bad, entries->end());
    // The whole relative path is dropped, not just the bad byte.
    EXPECT_EQ(bad->localPath, "");
    EXPECT_EQ(bad->checksum, platform::sha256_hex("content"));
}

TEST(UpdaterScan, NothingKeptGivesAnEmptyListAndTheShortForms) {
    ScratchDir program;
    write_file(program.path() / "build" / "a.txt", "x");
    write_file(program.path() / "x.pdb", "x");
    auto entries = run_task(scan_client_dir(program.path()));
    ASSERT_TRUE(entries.ok());
    // Skipping everything is a success with no entries, not an error.
    EXPECT_TRUE(entries->empty());
}

TEST(UpdaterScan, ChecksumsCoverWholeFilesAroundTheBufferSize) {
    ScratchDir program;
    std::string content;
    for (std::size_t i = 0; i < kHashBufferSize + 1; ++i) {
        // The values repeat only after 251 bytes, so a block read twice, left out or put in the
        // wrong place is likely to change the checksum.
        content += static_cast<char>(i * 7 % 251);
    }
    // The sizes sit at the edges of the read loop: nothing to read, a single short read, a buffer
    // filled exactly so that the next read finds the end, and one byte left over.
    const struct {
        const char* name;
        std::size_t size;
    } cases[] = {
        {"empty", 0}, {"one", 1}, {"exact", kHashBufferSize}, {"over", kHashBufferSize + 1}};
    for (const auto& c : cases) {
        write_file(program.path() / c.name, content.substr(0, c.size));
    }
    for (const auto& c : cases) {
        auto sum = run_task(compute_checksum(program.path() / c.name));
        ASSERT_TRUE(sum.ok());
        EXPECT_EQ(*sum, platform::sha256_hex(content.substr(0, c.size))) << c.name;
    }
    // The well-known SHA-256 of empty input, written out so that this check does not rest on
    // sha256_hex.
    EXPECT_EQ(run_task(compute_checksum(program.path() / "empty")).value(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    auto missing = run_task(compute_checksum(program.path() / "gone"));
    ASSERT_FALSE(missing.ok());
    // compute_checksum reports a missing file as an error without its path. Leaving such a file
    // out, or adding the path to the message, is done by its callers.
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(UpdaterScan, LocalPathIsRelativeToTheProgramFolder) {
    // A slash at the end of the folder makes no difference. A file outside the folder keeps its
    // full path instead of gaining "..", and a path that is not Unicode gives an empty text.
    const struct {
        const char* file;
        const char* folder;
        std::string local;
    } cases[] = {
        {"/p/a.dll", "/p", "a.dll"},
        {"/p/sub/x/a.dll", "/p", "sub/x/a.dll"},
        {"/p/sub/a.dll", "/p/", "sub/a.dll"},
        {"/q/a.dll", "/p", "/q/a.dll"},
        {"/p/bad\xFF", "/p", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(local_path_text(c.file, c.folder), c.local) << c.file;
    }
}

TEST(UpdaterScan, ManifestStepWritesFilesJsonAndPrintsItsLines) {
    ScratchDir program;
    write_file(program.path() / "mirvak-vpn.exe", "exe");
    ::testing::internal::CaptureStdout();
    auto manifest = run_task(build_client_manifest(
        [&]() -> Result<fs::path, std::string> { return program.path() / "mirvak-vpn.exe"; }));
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    // "files.json" is not in its own first manifest, because the scan ends before the file is
    // written.
    ASSERT_EQ(manifest->clientManifest.size(), 1u);
    EXPECT_EQ(manifest->clientManifest[0].name, "mirvak-vpn.exe");
    EXPECT_EQ(manifest->clientManifest[0].localPath, "mirvak-vpn.exe");

    std::string pretty;
    write_manifest_pretty(*manifest, pretty);
    EXPECT_EQ(read_file(program.path() / "files.json"), pretty);

    const std::string folder = "\"" + program.path().string() + "\"";
    // rfind with position 0 tests for a prefix. The text stops before the elapsed time, which
    // differs from run to run.
    EXPECT_EQ(out.rfind("Scanning directory: " + folder + "\nProcessed file mirvak-vpn.exe in ", 0),
              0u)
        << out;
    const std::string saved = "File list and checksums saved to \"" +
                              (program.path() / "files.json").string() + "\". Time elapsed: ";
    EXPECT_NE(out.find(saved), std::string::npos) << out;
    EXPECT_EQ(out.back(), '\n');
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(program.path()), fs::directory_iterator()), 2);
}

TEST(UpdaterScan, ConcurrentChecksLeaveOneWholeFilesJson) {
    ScratchDir program;
    for (int i = 0; i < 40; ++i) {
        write_file(program.path() / ("f" + std::to_string(i)), "x");
    }
    // The executable is not among the 40 files; only its parent matters. The lambda refers to the
    // scratch folder, which has to outlive the runs.
    const ExecutablePath exe = [&]() -> Result<fs::path, std::string> {
        return program.path() / "mirvak-vpn.exe";
    };
    ::testing::internal::CaptureStdout();
    // co_spawn hands over a default-made value beside an exception. The optional provides one
    // without asking it of Result.
    std::vector<std::future<std::optional<Result<Manifest, std::string>>>> runs;
    // The coroutine keeps only a reference to the path callback, so it must be given the named
    // object above and not a temporary.
    auto wrapped = [](const ExecutablePath& path)
        -> boost::asio::awaitable<std::optional<Result<Manifest, std::string>>> {
        co_return co_await build_client_manifest(path);
    };
    for (int i = 0; i < 8; ++i) {
        runs.push_back(
            boost::asio::co_spawn(runtime::tasks(), wrapped(exe), boost::asio::use_future));
    }
    // The runs may differ in order, and a later one may list a "files.json" left by an earlier
    // one, so there can be several texts.
    std::set<std::string> texts;
    for (auto& run : runs) {
        auto manifest = run.get();
        ASSERT_TRUE(manifest && manifest->ok());
        std::string pretty;
        write_manifest_pretty(**manifest, pretty);
        texts.insert(pretty);
    }
    ::testing::internal::GetCapturedStdout();
    // Whatever finished last, the file is exactly one run's whole text.
    EXPECT_EQ(texts.count(read_file(program.path() / "files.json")), 1u);
}

// The manifest step run by the probe program in a child process: `prefix` is
// put before it (a limit, or a user without root's rights). Returns the
// child's console output; its outcome follows "OUTCOME ".
std::string run_probe_scan(const fs::path& exe, const std::string& prefix) {
    // A copy of the probe that an unprivileged user can reach wherever the build lies.
    ScratchDir tools;
    // Other users need execute permission to pass through the folder and read permission to list
    // it; writing stays with the owner.
    fs::permissions(tools.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    fs::copy_file(MIRVAK_UPDATER_PROBE, tools.path() / "probe");
    const std::string command = prefix + " " +
                                testing::shell_quote((tools.path() / "probe").string()) + " scan " +
                                testing::shell_quote(exe.string());
    // Quoting happens twice: each path for the inner command, then the whole command for the outer
    // shell that popen starts. The inner shell runs the prefix, which may be a builtin such as
    // ulimit. The redirect sits outside, so complaints from that shell are captured as well.
    FILE* pipe = ::popen(("sh -c " + testing::shell_quote(command) + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    std::string out;
    char buffer[4096];
    // fread returns 0 at the end of the output or on an error, and either ends the loop.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        out.append(buffer, n);
    }
    if (::pclose(pipe) != 0) {
        // This note lands behind the outcome and so spoils its JSON: probe_outcome then gives no
        // object, and the caller's assertion prints the whole output.
        out += "\n(probe failed)";
    }
    return out;
}

// Everything after the marker must be one JSON value. A missing marker gives null, and text that
// does not parse gives a discarded value because exceptions are switched off; neither is an
// object, so callers test is_object() first.
nlohmann::json probe_outcome(const std::string& out) {
    const auto at = out.find("OUTCOME ");
    if (at == std::string::npos) {
        return nullptr;
    }
    return nlohmann::json::parse(out.substr(at + 8), nullptr, false);
}

// Root reads and lists everything: such tests run the probe as nobody.
std::string without_root() {
    // An ordinary user is already held back by permissions, so nothing is put before the probe.
    // Clearing the groups matters because root's supplementary groups could still grant access.
    return ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
}

// A folder that cannot be listed ends the step with the system's message, and
// nothing is written.
TEST(UpdaterScan, UnlistableFolderEndsTheStepWithTheSystemMessage) {
    ScratchDir program;
    const auto& root = program.path();
    write_file(root / "a.txt", "a");
    write_file(root / "locked" / "b.txt", "b");
    // The other user must be able to write here. Otherwise a missing "files.json" would prove
    // nothing, as the write would fail anyway.
    fs::permissions(root, fs::perms::all);
    fs::permissions(root / "locked", fs::perms::none);

    const std::string out = run_probe_scan(root / "mirvak-vpn.exe", without_root());
    // Given back before the assertions, which can leave the test early, so that the folder can be
    // listed and deleted again.
    fs::permissions(root / "locked", fs::perms::owner_all);

    const auto outcome = probe_outcome(out);
    ASSERT_TRUE(outcome.is_object()) << out;
    EXPECT_EQ(outcome["ok"], false);
    EXPECT_EQ(outcome["error"], "Permission denied (os error 13)");
    EXPECT_FALSE(fs::exists(root / "files.json"));
    // "a.txt" is readable, yet no line is printed for it: hashing starts only once the whole tree
    // has been listed.
    EXPECT_EQ(out.find("Processed file"), std::string::npos) << out;
    EXPECT_EQ(out.find("File list and checksums saved"), std::string::npos) << out;
}

// A file that is there but cannot be read fails the step with its path and the
// system's message: a manifest without it would tell the service the file is missing.
TEST(UpdaterScan, UnreadableFileFailsTheStepWithItsText) {
    ScratchDir program;
    const auto& root = program.path();
    // Readable files surround the bad one, so the step has to fail although most of its jobs
    // succeed.
    for (int i = 0; i < 20; ++i) {
        write_file(root / ("f" + std::to_string(i)), "x");
    }
    write_file(root / "sub" / "secret.dll", "s");
    fs::permissions(root, fs::perms::all);
    fs::permissions(root / "sub", fs::perms::all);
    // Only the file is locked. Its folder can still be listed, so the scan finds it and the
    // failure comes from hashing. Deleting it later needs rights on the folder, not on the file.
    fs::permissions(root / "sub" / "secret.dll", fs::perms::none);

    const std::string out = run_probe_scan(root / "mirvak-vpn.exe", without_root());

    const auto outcome = probe_outcome(out);
    ASSERT_TRUE(outcome.is_object()) << out;
    EXPECT_EQ(outcome["ok"], false);
    EXPECT_EQ(outcome.value("error", ""), "Failed to hash " +
                                              quoted_path(root / "sub" / "secret.dll") +
                                              ": Permission denied (os error 13)");
    EXPECT_FALSE(fs::exists(root / "files.json"));
    EXPECT_EQ(out.find("File list and checksums saved"), std::string::npos) << out;
}

// More files than the process may hold open: every file is in the manifest,
// with the same entries as a run without the limit, and "files.json" holds
// them in the order the step returned them.
TEST(UpdaterScan, MoreFilesThanTheOpenFileLimitGiveACompleteManifest) {
    ScratchDir program;
    const auto& root = program.path();
    // Far above the limit of 256 set below, so opening the files all at once would fail.
    constexpr int kFiles = 2000;
    for (int i = 0; i < kFiles; ++i) {
        // Sizes run from 0 to 2976 bytes. File 100, for example, goes into "d9" and holds 93 times
        // the letter "w", since 100 % 97 is 3 and 100 % 26 is 22.
        write_file(
            root / ("d" + std::to_string(i % 13)) / ("f" + std::to_string(i)),
            std::string(static_cast<std::size_t>(i % 97) * 31, static_cast<char>('a' + i % 26)));
    }
    const auto entries_of = [](const nlohmann::json& outcome) {
        // A multiset ignores the order, which may differ between two runs, but still counts an
        // entry listed twice.
        std::multiset<std::tuple<std::string, std::string, std::string>> entries;
        for (const auto& e : outcome["value"]["clientManifest"]) {
            entries.emplace(e["name"], e["checksum"], e["localPath"]);
        }
        return entries;
    };

    // Raises the soft limit to the hard one. With "&&" the probe does not start if the limit
    // cannot be set.
    const std::string unlimited =
        run_probe_scan(root / "mirvak-vpn.exe", "ulimit -n \"$(ulimit -Hn)\" &&");
    const auto reference = probe_outcome(unlimited);
    // The output has a line for each file, so only its start is shown on failure.
    ASSERT_TRUE(reference.is_object() && reference["ok"] == true) << unlimited.substr(0, 2000);
    // Left in place, the first run's file would be entry 2001 of the second run.
    fs::remove(root / "files.json");

    const std::string limited = run_probe_scan(root / "mirvak-vpn.exe", "ulimit -n 256 &&");
    const auto outcome = probe_outcome(limited);
    ASSERT_TRUE(outcome.is_object() && outcome["ok"] == true) << limited.substr(0, 2000);

    ASSERT_EQ(outcome["value"]["clientManifest"].size(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(entries_of(outcome), entries_of(reference));
    // The same entries in the same order as the outcome, written out whole.
    Manifest manifest;
    for (const auto& e : outcome["value"]["clientManifest"]) {
        manifest.clientManifest.push_back({e["name"], e["checksum"], e["localPath"]});
    }
    std::string pretty;
    write_manifest_pretty(manifest, pretty);
    EXPECT_EQ(read_file(root / "files.json"), pretty);
    for (const auto& e : manifest.clientManifest) {
        // An assertion, so that one broken checksum does not bring up to 2000 messages.
        ASSERT_EQ(e.checksum, platform::sha256_hex(read_file(root / e.localPath))) << e.localPath;
    }
}

// A file that is gone when its job runs has left the folder: it gets no entry
// and the others still get theirs.
TEST(UpdaterScan, AFileGoneBeforeItsJobRunsIsLeftOut) {
    ScratchDir program;
    write_file(program.path() / "a", "a");
    write_file(program.path() / "b", "b");
    auto drain = [](const fs::path& root)
        -> boost::asio::awaitable<Result<std::set<std::string>, std::string>> {
        // Jobs are added first and then drained: next() hands back one finished job at a time and
        // gives an empty optional when none is left.
        HashJobSet jobs;
        jobs.add(hash_file(root / "a", root));
        // This file never existed, which to the job looks the same as one deleted after the scan.
        // compute_checksum calls that an error, but the job must turn it into no entry.
        jobs.add(hash_file(root / "gone", root));
        jobs.add(hash_file(root / "b", root));
        std::set<std::string> names;
        while (auto outcome = co_await jobs.next()) {
            // Two layers are checked: the optional says whether a job was left, and the result
            // inside says whether it worked.
            if (!*outcome) {
                co_return fail(std::move(*outcome).error());
            }
            names.insert((*outcome)->localPath);
        }
        co_return names;
    };
    ::testing::internal::CaptureStdout();
    auto names = run_task(drain(program.path()));
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(names.ok()) << names.error();
    // An entry with an empty path for the missing file would show up here as an extra "".
    EXPECT_EQ(*names, (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace mirvak::updater
