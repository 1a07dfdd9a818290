/*
 * Covers the process list and the logos that go with it, first as plain functions on made-up
 * snapshots, then as commands sent through the dispatcher. The process tests start real programs
 * under names carrying this run's pid and watch when the cached list takes them in. The logo tests
 * write files into a scratch folder, ask for their icon by path and decode the base64 PNG back to
 * pixels, so a wrong image, channel order or size shows. Others hold reads open to check that
 * further commands are still answered.
 */
#include "handlers/process_handler.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/post.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/runtime.hpp"
#include "handlers/default_logo.hpp"
#include "handlers/dispatcher.hpp"
#include "handlers/vpn_handler.hpp"
#include "platform/child_process.hpp"
#include "platform/path_text.hpp"
#include "platform/png.hpp"
#include "support/child.hpp"
#include "support/icon_files.hpp"
#include "support/invocation_probe.hpp"
#include "support/recording_app.hpp"
#include "support/scratch_dir.hpp"
#include "vpn/manager.hpp"

namespace mirvak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Bytes;
using testing::Child;
using testing::InvocationProbe;
using testing::ScratchDir;

// Pids that no process has, so that every entry gets DEFAULT_LOGO.
constexpr std::uint32_t kNoPid = 0x7ffffff0;

// Six bits come in per character, and a byte goes out once eight are held. For "TWFu", T is 19 and
// W is 22, so bits is 19 * 64 + 22 = 1238 with 12 held; 1238 >> 4 is 77, the letter M, and four
// bits stay for the next byte. Bits already used are not cleared: the cast to a byte cuts them
// off.
Bytes base64_decode(const std::string& text) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        if (c == '=') {
            break;
        }
        const auto value = kAlphabet.find(c);
        // One foreign character, even a line break, empties the whole result instead of being
        // skipped, so a malformed logo cannot pass as a good one.
        if (value == std::string_view::npos) {
            return {};
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> held));
        }
    }
    return out;
}

// A logo that does not decode is recorded as a failure and returned as an empty image, so the
// calling test goes on and its size and pixel checks fail too.
platform::RgbaImage decode_logo(const std::string& logo) {
    const auto image = platform::png_decode_rgba(base64_decode(logo));
    if (!image) {
        ADD_FAILURE() << "logo is no base64 PNG";
        return {};
    }
    return *image;
}

// Top-first BGRA (as the icon files hold it) to the RGBA a logo should decode to.
Bytes as_rgba(Bytes bgra, bool drop_alpha = false) {
    // Works on whole pixels of four bytes, so the size must be a multiple of four. Only the first
    // and third bytes change places; green and alpha stay where they are.
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        std::swap(bgra[i], bgra[i + 2]);
        if (drop_alpha) {
            bgra[i + 3] = 0;
        }
    }
    return bgra;
}

// Alpha sits in the top byte. For x = 1 and y = 2 the bytes are 10, 7, 10 and 9. Within 32 x 32
// the second and third bytes alone tell every position apart, so an image that is flipped, shifted
// or turned cannot compare equal. Alpha passes 255 near the right edge and wraps, which unsigned
// arithmetic allows: at 31, 31 it is 279 and becomes 23.
std::uint32_t pattern(std::uint32_t x, std::uint32_t y) {
    return (x * 8 + y) << 24 | (x * 7) << 16 | (y * 5) << 8 | ((x ^ y) * 3);
}

// For calls that are expected to succeed: a rejection is recorded as a failure, but its value is
// still returned. Tests that want a rejection use a probe of their own.
nlohmann::json invoke(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    InvocationProbe probe;
    Invocation invocation = probe.make(command, std::move(args));
    EXPECT_TRUE(invoke_handler(invocation));
    const auto answer = probe.wait(20s);
    if (!answer) {
        ADD_FAILURE() << command << " did not answer";
        return nullptr;
    }
    EXPECT_TRUE(answer->resolved) << answer->value.dump();
    return answer->value;
}

std::vector<std::string> names(const std::vector<ProcessInfo>& list) {
    std::vector<std::string> out;
    for (const auto& info : list) {
        out.push_back(info.name);
    }
    return out;
}

TEST(ProcessOrder, CaseInsensitiveThenBytesWithPrefixesFirst) {
    const struct {
        const char* a;
        const char* b;
        bool a_first;
        bool b_first;
    } cases[] = {
        {"chrome.exe", "Zoom.exe", true, false},
        {"b.exe", "b2.exe", true, false},  // '.' sorts before '2'
        {"b", "B.exe", true, false},       // a prefix sorts first
        {"Chrome.exe", "chrome.exe", false, false},
        {"\xc3\x84PFEL.exe", "\xc3\xa4pfel.exe", false, false},  // Ä and ä are one letter
        {"\xce\xa3.exe", "\xcf\x83.exe", false, false},          // Σ lowers to σ
        {"zoom.exe", "\xc3\xa4.exe", true, false},  // after lower-casing, UTF-8 bytes decide
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        // Asked in both directions, because a sort needs a strict order: at most one of the two
        // may be true. False both ways means equal, which is what lets a stable sort keep
        // "Chrome.exe" and "chrome.exe" in the order they came.
        EXPECT_EQ(process_name_less({c.a, ""}, {c.b, ""}), c.a_first);
        EXPECT_EQ(process_name_less({c.b, ""}, {c.a, ""}), c.b_first);
    }
}

TEST(ProcessOrder, ExclusionsIgnoreCaseAndEveryRunIsListedInStableOrder) {
    const std::vector<platform::ProcessEntry> snapshot{
        {kNoPid, "Zoom.exe"},
        {kNoPid + 1, "System"},
        {kNoPid + 2, "chrome.exe"},
        {kNoPid + 3, "SVCHOST.EXE"},
        {kNoPid + 4, "b2.exe"},
        {kNoPid + 5, "svchost.exe"},
        {kNoPid + 6, "b.exe"},
        {kNoPid + 7, "mirvak-vpn.exe"},
        {kNoPid + 8, "Chrome.exe"},
        {kNoPid + 9, "System Idle Process"},
        {kNoPid + 10, "mirvak-box.exe"},
        {kNoPid + 11, "chrome.exe"},
        {kNoPid + 12, "DWM.exe"},
        {kNoPid + 13, "LSASS.EXE"},
    };
    // Six of the fourteen entries are excluded, in whatever case they are written. The three
    // spellings of chrome compare equal, so they must stay in snapshot order: lower case, capital,
    // lower case. A sort that is not stable could swap them, and merging equal names would lose
    // two.
    const auto list = collect_processes(snapshot);
    EXPECT_EQ(names(list),
              (std::vector<std::string>{"b.exe", "b2.exe", "chrome.exe", "Chrome.exe", "chrome.exe",
                                        "mirvak-box.exe", "mirvak-vpn.exe", "Zoom.exe"}));
    for (const auto& info : list) {
        EXPECT_EQ(info.logo, DEFAULT_LOGO) << info.name;
    }
}

TEST(ProcessOrder, EveryExcludedNameInAnyCase) {
    const char* excluded[] = {"svchost.exe",       "System",     "System Idle Process",
                              "RuntimeBroker.exe", "dwm.exe",    "Taskmgr.exe",
                              "services.exe",      "lsass.exe",  "wininit.exe",
                              "csrss.exe",         "dllhost.exe"};
    // Ties the two lists together: a name added to the excluded ones makes this fail until it is
    // listed here as well.
    EXPECT_EQ(EXCLUDED_PROCESSES.size(), std::size(excluded));
    for (const std::string name : excluded) {
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        for (const auto& variant : {name, upper}) {
            SCOPED_TRACE(variant);
            EXPECT_FALSE(process_info_for(kNoPid, variant).has_value());
        }
    }
    // Begins like an excluded name but is longer, so the exclusion has to compare whole names.
    const auto kept = process_info_for(kNoPid, "SvcHost2.exe");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->name, "SvcHost2.exe");  // reported as the system wrote it
}

TEST(DefaultLogo, GreyWindowOutlineOnTransparency) {
    const auto image = decode_logo(std::string(DEFAULT_LOGO));
    ASSERT_EQ(image.width, 81u);
    ASSERT_EQ(image.height, 81u);
    // Rows lie one after another without padding, four bytes a pixel: the point 10, 50 starts at
    // (50 * 81 + 10) * 4 = 16240.
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * 81 + x) * 4;
        return Bytes(p, p + 4);
    };
    const Bytes grey{140, 140, 140, 255};
    std::size_t grey_count = 0;
    for (std::uint32_t y = 0; y < 81; ++y) {
        for (std::uint32_t x = 0; x < 81; ++x) {
            const Bytes p = at(x, y);
            // Exactly this grey or fully transparent: a softened edge with partial alpha would
            // fail.
            EXPECT_TRUE(p == grey || p[3] == 0) << x << "," << y;
            grey_count += p == grey;
        }
    }
    // Without a lower bound, an image with nothing drawn on it would satisfy the loop above.
    EXPECT_GT(grey_count, 300u);
    EXPECT_EQ(at(0, 0)[3], 0);    // transparent background
    EXPECT_EQ(at(40, 50)[3], 0);  // the window's inside is empty
    EXPECT_EQ(at(10, 50), grey);  // its left edge
}

// ---- real processes -------------------------------------------------------

// Other test runs may go on at the same time: names carry this run's pid.
std::string unique(const std::string& name) {
    return std::to_string(testing::own_pid()) + "-" + name;
}

// The list shows a process under its program's file name, so a copy under a name of its own makes
// it easy to find.
fs::path copy_sleep(const ScratchDir& dir, const std::string& name) {
    return testing::copy_sleep(dir.path(), name);
}

std::size_t count_named(const nlohmann::json& list, const std::string& name) {
    return static_cast<std::size_t>(std::count_if(
        list.begin(), list.end(), [&](const nlohmann::json& e) { return e["name"] == name; }));
}

TEST(GetProcesses, ReusesTheListForThreeSecondsThenCollectsAgain) {
    ScratchDir dir;
    const std::string marker_name = unique("marker.exe");
    const std::string probe_name = unique("probe.exe");
    const fs::path probe_program = copy_sleep(dir, probe_name);
    Child marker(copy_sleep(dir, marker_name), testing::sleep_args(60));

    // Wait for a collection made after the marker started (another test may have
    // left a younger list in the cache).
    nlohmann::json first;
    auto collected = std::chrono::steady_clock::now();
    // Five tries with a second between them outlast a list that was up to three seconds old when
    // the first try was made.
    for (int attempt = 0; attempt < 5; ++attempt) {
        first = invoke("get_processes");
        // Taken after the answer, so it is no earlier than the collection itself. Counting from
        // here, the wait further down surely ends after the cached list has run out.
        collected = std::chrono::steady_clock::now();
        if (count_named(first, marker_name) == 1) {
            break;
        }
        std::this_thread::sleep_for(1s);
    }
    ASSERT_EQ(count_named(first, marker_name), 1u);
    ASSERT_TRUE(first.is_array());
    for (const auto& entry : first) {
        ASSERT_EQ(entry.size(), 2u) << entry.dump();
        EXPECT_TRUE(entry["name"].is_string());
        EXPECT_TRUE(entry["logo"].is_string());
    }

    // The same program three times.
    Child one(probe_program, testing::sleep_args(60));
    Child two(probe_program, testing::sleep_args(60));
    Child three(probe_program, testing::sleep_args(60));

    // All three copies are running by now, so only the cache can explain their absence. This call
    // has to come within three seconds of the collection; anything slow put in between would make
    // the test fail.
    const auto second = invoke("get_processes");
    EXPECT_EQ(second, first);  // still the cached list: no probe in it
    EXPECT_EQ(count_named(second, probe_name), 0u);

    // The extra 200 ms keep the call clear of the three-second limit.
    std::this_thread::sleep_until(collected + 3200ms);
    const auto third = invoke("get_processes");
    // Three runs of one program are three entries: the list does not merge equal names.
    EXPECT_EQ(count_named(third, probe_name), 3u);
    EXPECT_EQ(count_named(third, marker_name), 1u);
    // The waiting program carries no icon.
    for (const auto& entry : third) {
        if (entry["name"] == probe_name) {
            EXPECT_EQ(entry["logo"], DEFAULT_LOGO);
        }
    }
}

TEST(GetProcesses, EachEntryGoesOutNameThenLogo) {
    InvocationProbe probe;
    Invocation invocation = probe.make("get_processes");
    ASSERT_TRUE(invoke_handler(invocation));
    const auto answer = probe.wait(20s);
    ASSERT_TRUE(answer && answer->resolved);
    // Reads the text that was sent, with a type that keeps the order of keys. The plain json type
    // sorts them, so it would show logo before name whatever was sent.
    const auto list = nlohmann::ordered_json::parse(answer->wire);
    ASSERT_TRUE(list.is_array());
    ASSERT_FALSE(list.empty());  // this test's own process at least
    for (const auto& entry : list) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : entry.items()) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"name", "logo"})) << entry.dump().substr(0, 80);
    }
    // Also fixes the compact form, with no blanks or line breaks between the parts. Messages are
    // cut to 80 characters, because a logo is a long text.
    EXPECT_TRUE(answer->wire.starts_with(R"([{"name":")")) << answer->wire.substr(0, 80);
}

// ---- icons of files -------------------------------------------------------

TEST(GetLogoFromPath, AnythingWithoutAnIconGivesTheDefault) {
    ScratchDir dir;
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the command reads it. The next line does the same.
    std::ofstream(dir / "notes.txt") << "just text\n";
    std::ofstream(dir / "fake.exe") << "MZ but nothing else";
    const std::string cases[] = {
        "",
        (dir / "missing.exe").string(),
        (dir / "notes.txt").string(),
        (dir / "fake.exe").string(),
        testing::own_program().string(),  // a program without an icon
    };
    // None of these is an error for the page: an empty path, a missing file and a broken program
    // all resolve with the default logo. Pipes, devices and folders are different and get
    // rejected, as the next test shows.
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(invoke("get_logo_from_path", {{"path", path}}), DEFAULT_LOGO);
    }
}

#ifndef _WIN32
// A pipe once held a blocking thread for ever; sixteen of them stopped every
// task command of the program.
TEST(GetLogoFromPath, PipesDevicesAndFoldersAreRefusedAndOtherCommandsStillAnswer) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    auto app = std::make_shared<testing::RecordingApp>();
    app->fail_resources("kept away from the engine");
    // The status_vpn call at the end needs a manager to ask.
    app->manage("manager", vpn::start_vpn_manager(app, vpn::system_vpn_environment()));
    const std::string paths[] = {(dir / "pipe").string(), "/dev/zero", dir.path().string()};
    std::vector<std::pair<std::string, InvocationProbe>> calls;
    // All 96 calls are made before the first answer is awaited. If opening or reading a pipe
    // blocked, 32 of them would be stuck at the same time, enough to use up the threads and keep
    // the later calls waiting.
    for (int round = 0; round < 32; ++round) {
        for (const auto& path : paths) {
            calls.emplace_back(path, InvocationProbe());
            Invocation invocation =
                calls.back().second.make("get_logo_from_path", {{"path", path}}, app);
            ASSERT_TRUE(invoke_handler(invocation));
        }
    }
    for (auto& [path, probe] : calls) {
        SCOPED_TRACE(path);
        const auto answer = probe.wait();
        ASSERT_TRUE(answer.has_value()) << "no answer";
        EXPECT_FALSE(answer->resolved);
        EXPECT_EQ(answer->value["message"], "Process: " + path + " is not a regular file")
            << answer->value.dump();
    }
    // A command of another kind, sent after the flood: its answer shows that threads are still
    // free for the rest of the program.
    InvocationProbe status;
    Invocation invocation = status.make("status_vpn", nlohmann::json::object(), app);
    ASSERT_TRUE(invoke_handler(invocation));
    const auto answer = status.wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value, "disconnected");
}
#else
TEST(GetLogoFromPath, PipesDevicesAndFoldersAreRefusedAndOtherCommandsStillAnswer) {
    GTEST_SKIP() << "named pipes in the file system and /dev/zero are Linux's";
}
#endif

// A pipe nobody writes to: a read of it blocks until its writing end is closed.
class BlockingPipe {
public:
    // A copy would close the same handles a second time. Deleting the copy operations leaves the
    // class without moves too, so a vector of pipes has to be made at its full size.
    BlockingPipe() = default;
    BlockingPipe(const BlockingPipe&) = delete;
    BlockingPipe& operator=(const BlockingPipe&) = delete;
#ifdef _WIN32
    ~BlockingPipe() {
        close_writer();
        if (reader_ != nullptr) {
            CloseHandle(reader_);
        }
    }
    bool open() { return CreatePipe(&reader_, &writer_, nullptr, 0) != 0; }
    // What the read returns does not matter. It ends when the writing end closes, and that is all
    // a caller waits for.
    void read_one_byte() {
        char byte = 0;
        DWORD n = 0;
        (void)ReadFile(reader_, &byte, 1, &n, nullptr);
    }
    // May be called more than once: the exchange forgets the handle before closing it, so the
    // destructor does not close it again after a test has.
    void close_writer() {
        if (writer_ != nullptr) {
            CloseHandle(std::exchange(writer_, nullptr));
        }
    }

private:
    HANDLE reader_ = nullptr;
    HANDLE writer_ = nullptr;
#else
    ~BlockingPipe() {
        close_writer();
        if (ends_[0] >= 0) {
            ::close(ends_[0]);
        }
    }
    bool open() { return ::pipe(ends_.data()) == 0; }
    void read_one_byte() {
        char byte = 0;
        (void)::read(ends_[0], &byte, 1);
    }
    void close_writer() {
        if (ends_[1] >= 0) {
            ::close(std::exchange(ends_[1], -1));
        }
    }

private:
    // Descriptor 0 is a valid one, so -1 marks an end that is not open and the checks ask for zero
    // or more.
    std::array<int, 2> ends_{-1, -1};
#endif
};

// A read of a file a page names may hang (a network share that stopped
// answering): such reads run on a pool of their own. With every thread of the
// blocking pool held by reads that really block (pipes nobody writes to), an
// icon is still read and answered.
TEST(GetLogoFromPath, ReadsNeedNoThreadOfTheBlockingPool) {
    ScratchDir dir;
    const Bytes ico = testing::make_ico(
        {{16, 16, 32, testing::make_dib(16, 16, 32, testing::make_bgra(16, 16, pattern))}});
    std::ofstream(dir / "app.ico", std::ios::binary)
        .write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));

    constexpr int kHolders = 64;  // more than the blocking pool has threads
    // Shared with the reads: a failed assertion returns while they still block.
    auto pipes = std::make_shared<std::vector<BlockingPipe>>(kHolders);
    auto ended = std::make_shared<std::atomic<int>>(0);
    for (std::size_t i = 0; i < pipes->size(); ++i) {
        ASSERT_TRUE((*pipes)[i].open());
        // Each task holds its own share of the pipes and the counter, so both outlive this test if
        // it returns early. The posts outnumber the threads: some tasks block at once and the rest
        // wait in the queue behind them.
        boost::asio::post(runtime::blocking(), [pipes, i, ended] {
            (*pipes)[i].read_one_byte();
            ++*ended;
        });
    }
    InvocationProbe probe;
    Invocation invocation =
        probe.make("get_logo_from_path", {{"path", (dir / "app.ico").string()}});
    ASSERT_TRUE(invoke_handler(invocation));
    const auto answer = probe.wait();
    // Comes before the assertions, because a failed one leaves the test, and the pool's threads
    // would then stay blocked for the tests after it.
    for (auto& pipe : *pipes) {
        pipe.close_writer();
    }
    ASSERT_TRUE(answer.has_value()) << "no answer";
    EXPECT_TRUE(answer->resolved);
    EXPECT_NE(answer->value, DEFAULT_LOGO);
    // Tasks still in the queue find their pipe closed and end at once. Waiting for all 64 hands
    // the pool over empty to the next test.
    while (ended->load() < kHolders) {
        std::this_thread::sleep_for(5ms);
    }
}

TEST(GetLogoFromPath, ArgumentMustBeAText) {
    // An absent path and a number in its place are rejected with the same opening words; only the
    // reason after them differs.
    for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"path", 5}}}) {
        InvocationProbe probe;
        Invocation invocation = probe.make("get_logo_from_path", args);
        ASSERT_TRUE(invoke_handler(invocation));
        const auto answer = probe.wait();
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->resolved);
        EXPECT_TRUE(answer->value.get<std::string>().starts_with(
            "invalid args `path` for command `get_logo_from_path`: "))
            << answer->value.dump();
    }
}

TEST(GetLogoFromPath, IconFileGivesItsBestImage) {
    ScratchDir dir;
    const Bytes wanted = testing::make_bgra(32, 32, pattern);
    // Both images are drawn with the same pattern, so the width tells which one was taken: the 32
    // pixel image must win although the smaller one stands first.
    const Bytes ico = testing::make_ico({
        {16, 16, 32, testing::make_dib(16, 16, 32, testing::make_bgra(16, 16, pattern))},
        {32, 32, 32, testing::make_dib(32, 32, 32, wanted)},
    });
    std::ofstream(dir / "app.ico", std::ios::binary)
        .write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));

    const auto logo = invoke("get_logo_from_path", {{"path", (dir / "app.ico").string()}});
    const auto image = decode_logo(logo.get<std::string>());
    EXPECT_EQ(image.width, 32u);
    EXPECT_EQ(image.pixels, as_rgba(wanted));
}

// The pages send paths as UTF-8: a folder named in Cyrillic is refused as any
// folder is, and an icon file inside it is read.
TEST(GetLogoFromPath, NamesOutsideAsciiAreReadAsUtf8) {
    ScratchDir dir;
    const fs::path folder = dir / fs::path(u8"Иконки программ");
    fs::create_directories(folder);
    const Bytes wanted = testing::make_bgra(32, 32, pattern);
    const Bytes ico = testing::make_ico({{32, 32, 32, testing::make_dib(32, 32, 32, wanted)}});
    std::ofstream(folder / "app.ico", std::ios::binary)
        .write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));

    // The page's text must be UTF-8 on every platform. On Windows, string() would give the path in
    // the system's code page, and these letters could be lost.
    const std::string folder_text = platform::path_text_lossy(folder);
    InvocationProbe probe;
    Invocation invocation = probe.make("get_logo_from_path", {{"path", folder_text}});
    ASSERT_TRUE(invoke_handler(invocation));
    const auto answer = probe.wait(20s);
    ASSERT_TRUE(answer.has_value()) << "no answer";
    EXPECT_FALSE(answer->resolved) << answer->value.dump();
    // The message repeats the path, so equality also shows that the Cyrillic letters came through
    // reading and answering unchanged.
    EXPECT_EQ(answer->value["message"], "Process: " + folder_text + " is not a regular file")
        << answer->value.dump();

    const auto logo =
        invoke("get_logo_from_path", {{"path", platform::path_text_lossy(folder / "app.ico")}});
    EXPECT_EQ(decode_logo(logo.get<std::string>()).pixels, as_rgba(wanted));
}

#ifndef _WIN32
// ---- PE files built by the MinGW-w64 resource compiler and linker -----------

std::optional<fs::path> find_tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    // Tries the folders from left to right and takes the first match, as a shell does. With
    // "/a:/b" the first candidate lies in /a and the rest becomes "/b"; no colon is found there,
    // so the rest becomes empty and the loop ends. An unset PATH finds nothing.
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    }
    return std::nullopt;
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The script refers to the icons by file name, so the names in icons must match those in
// resources. The ending of file decides how it is linked, and resources has to be a text, if an
// empty one: it is read without a null check.
struct PeFixture {
    const char* file;       // .exe or .dll
    const char* resources;  // the resource script; empty for none
    std::vector<std::pair<const char*, Bytes>> icons;
    Bytes expected_rgba;  // empty: DEFAULT_LOGO
};

TEST(GetLogoFromPath, IconsOfExecutablesAndLibraries) {
    const auto windres = find_tool("x86_64-w64-mingw32-windres");
    const auto gcc = find_tool("x86_64-w64-mingw32-gcc");
    if (!windres || !gcc) {
        GTEST_SKIP() << "MinGW-w64 (x86_64-w64-mingw32-windres, -gcc) is not installed: no PE "
                        "files can be built";
    }
    using testing::make_bgra;
    using testing::make_dib;
    using testing::make_ico;
    using testing::make_png;
    // Makes a painter that ignores the position. The images that must not be chosen get one flat
    // colour, so picking one of them cannot be mistaken for the pattern.
    const auto solid = [](std::uint32_t colour) {
        return [colour](std::uint32_t, std::uint32_t) { return colour; };
    };
    const Bytes colours = make_bgra(32, 32, pattern);
    const Bytes clear = make_bgra(32, 32, [](auto x, auto y) { return pattern(x, y) & 0xffffff; });
    // Each pixel of the pattern covers a 2 x 2 square of the 64 x 64 image; 4, 6 and 5, 7 both
    // give pattern(2, 3). Halving the image therefore gives exactly the 32 x 32 pattern, whether
    // the scaling averages each square or picks one pixel from it.
    const auto block = [](std::uint32_t x, std::uint32_t y) { return pattern(x / 2, y / 2); };

    const PeFixture fixtures[] = {
        // Named groups come first in the resource directory: MAINICON is the first icon.
        {"app.exe",
         "1 ICON \"other.ico\"\nMAINICON ICON \"main.ico\"\n",
         {{"other.ico",
           make_ico({{32, 32, 32, make_dib(32, 32, 32, make_bgra(32, 32, solid(0xff00ff00)))}})},
          {"main.ico",
           make_ico({{16, 16, 32, make_dib(16, 16, 32, make_bgra(16, 16, solid(0xffff0000)))},
                     {32, 32, 32, make_dib(32, 32, 32, colours)},
                     {48, 48, 32, make_png(48, 48, make_bgra(48, 48, solid(0xff0000ff)))}})}},
         as_rgba(colours)},
        // Alpha 0 everywhere: a fully transparent logo that keeps its colours.
        {"clear.dll",
         "7 ICON \"clear.ico\"\n",
         {{"clear.ico", make_ico({{32, 32, 32, make_dib(32, 32, 32, clear)}})}},
         as_rgba(clear)},
        // 24-bit colour with an AND mask: the colour bitmap has no alpha, so transparent too.
        {"old.exe",
         "1 ICON \"old.ico\"\n",
         {{"old.ico", make_ico({{32, 32, 24, make_dib(32, 32, 24, colours)}})}},
         as_rgba(colours, true)},
        // Only a larger PNG image: scaled down to 32 x 32.
        {"big.dll",
         "1 ICON \"big.ico\"\n",
         {{"big.ico", make_ico({{64, 64, 32, make_png(64, 64, make_bgra(64, 64, block))}})}},
         as_rgba(colours)},
        {"plain.exe", "", {}, {}},
    };

    ScratchDir dir;
    std::ofstream(dir / "main.c") << "int main(void) { return 0; }\n";
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.file);
        // A folder for each fixture keeps its script, object and icons apart from those of the
        // others.
        const fs::path folder = dir / (std::string(fixture.file) + ".d");
        fs::create_directory(folder);
        for (const auto& [name, bytes] : fixture.icons) {
            write_file(folder / name, bytes);
        }
        // A library is linked from its resources alone, while a program also needs a main
        // function, which all of them take from the same small source.
        std::vector<std::string> link{"-o", (folder / fixture.file).string()};
        if (std::string_view(fixture.file).ends_with(".dll")) {
            link.push_back("-shared");
        } else {
            link.push_back((dir / "main.c").string());
        }
        if (*fixture.resources != '\0') {
            std::ofstream(folder / "icons.rc") << fixture.resources;
            // Turns the script into a COFF object that the linker takes like any other. The -I
            // folder is what lets the script name its icons without a path, as the test runs from
            // some other directory.
            const auto compiled =
                platform::run_to_end(*windres,
                                     {"-I", folder.string(), (folder / "icons.rc").string(), "-O",
                                      "coff", "-o", (folder / "icons.o").string()},
                                     platform::Output::Discard);
            ASSERT_TRUE(compiled.ok() && compiled->exit_code == 0) << "windres failed";
            link.push_back((folder / "icons.o").string());
        }
        const auto linked = platform::run_to_end(*gcc, link, platform::Output::Discard);
        ASSERT_TRUE(linked.ok() && linked->exit_code == 0) << "linking failed";

        const auto logo =
            invoke("get_logo_from_path", {{"path", (folder / fixture.file).string()}});
        // No expected pixels means no icon: the answer must be the default logo itself, and there
        // is nothing to decode.
        if (fixture.expected_rgba.empty()) {
            EXPECT_EQ(logo, DEFAULT_LOGO);
            continue;
        }
        // The size is 32 x 32 for every fixture with an icon, also where the file holds a 48 or 64
        // pixel image.
        const auto image = decode_logo(logo.get<std::string>());
        EXPECT_EQ(image.width, 32u);
        EXPECT_EQ(image.height, 32u);
        EXPECT_EQ(image.pixels, fixture.expected_rgba);
    }
}
#else
TEST(GetLogoFromPath, IconsOfExecutablesAndLibraries) {
    GTEST_SKIP() << "the fixtures are built by the MinGW tools of the build machine, which a "
                    "Windows program cannot start; the Windows icon reader has its own PE tests";
}
#endif

}  // namespace
}  // namespace mirvak
