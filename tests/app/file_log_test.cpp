/*
 * Checks the log file sink: file names and line format, opening and appending, rotation at the
 * size limit, and writing from two threads. Records carry one fixed time and the sink gets a clock
 * stopped at another, so a name or line made from the wrong source shows at once. The tests
 * prepare files in a scratch folder, open a sink there, write, and then compare the folder's names
 * and contents. Times are built as local time, so the expected texts hold in whatever time zone
 * the machine uses.
 */
#include "app/file_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/file.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::log {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using testing::ScratchDir;

// The moment that reads as the given local date and time on this machine.
system_clock::time_point local(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    // The C structure counts years from 1900 and months from 0, so the month 3 is stored as 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value makes mktime work out whether daylight saving applies. A fixed 0 or 1 could
    // move the result by an hour on machines where the other one holds.
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
}

std::string read_all(const fs::path& path) {
    // Binary mode keeps line ends as they are on disk, so lengths can be compared with the byte
    // limit.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is on file before a
    // sink opens it. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << content;
}

// File names in the folder with their contents.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out[entry.path().filename().string()] = read_all(entry.path());
    }
    return out;
}

// The default time gives the lines a fixed prefix that tests can spell out.
Record record(Level level, std::string target, std::string message,
              system_clock::time_point time = local(2025, 3, 1, 14, 5, 9)) {
    return Record{level, std::move(target), std::move(message), time};
}

// Differs from the record time on purpose: the names of rotated files must come from the sink's
// clock and not from the record being written.
const auto kRotationTime = local(2025, 3, 2, 8, 0, 0);
FileSink::Clock fixed_clock() {
    return [] { return kRotationTime; };
}

TEST(FileLogNames, FileNameIsLocalStartTime) {
    EXPECT_EQ(log_file_name(local(2025, 3, 1, 14, 5, 9)), "log_2025-03-01_14-05-09");
    EXPECT_EQ(log_file_name(local(2026, 12, 31, 23, 59, 58)), "log_2026-12-31_23-59-58");
    // A part of a second is cut off, not rounded: 999 milliseconds past second 05 still gives 05.
    EXPECT_EQ(log_file_name(local(2025, 1, 2, 3, 4, 5) + std::chrono::milliseconds(999)),
              "log_2025-01-02_03-04-05");
}

// Level words are not padded to a common width. Date and time fields are, so hour 3 reads 03, and
// an empty message still leaves the blank after the target.
TEST(FileLogNames, LineFormatForEveryLevel) {
    const struct {
        Level level;
        const char* line;
    } cases[] = {
        {Level::Error, "[2025-03-01][14:05:09][ERROR][mirvak_vpn_lib::vpn::manager] vpn: x\n"},
        {Level::Warn, "[2025-03-01][14:05:09][WARN][mirvak_vpn_lib::vpn::manager] vpn: x\n"},
        {Level::Info, "[2025-03-01][14:05:09][INFO][mirvak_vpn_lib::vpn::manager] vpn: x\n"},
        {Level::Debug, "[2025-03-01][14:05:09][DEBUG][mirvak_vpn_lib::vpn::manager] vpn: x\n"},
        {Level::Trace, "[2025-03-01][14:05:09][TRACE][mirvak_vpn_lib::vpn::manager] vpn: x\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_line(record(c.level, "mirvak_vpn_lib::vpn::manager", "vpn: x")), c.line);
    }
    EXPECT_EQ(format_line(record(Level::Info, "singbox", "", local(2025, 1, 2, 3, 4, 5))),
              "[2025-01-02][03:04:05][INFO][singbox] \n");
}

TEST(FileLogSink, OpensInMissingFoldersAndAppendsAcrossStarts) {
    ScratchDir scratch;
    const fs::path folder = scratch / "a" / "b" / "logs";
    const std::string name = log_file_name(local(2025, 3, 1, 14, 5, 9));
    for (const char* message : {"first run", "second run"}) {
        // The sink of the first pass is gone when the second one opens the same name. The second
        // must add to the file, and a truncating open would lose "first run".
        auto sink = FileSink::open(folder, name);
        ASSERT_TRUE(sink.ok()) << sink.error().display();
        (*sink)->write(record(Level::Info, "mirvak_vpn_lib::app::bootstrap", message));
    }
    EXPECT_EQ(folder_contents(folder),
              (std::map<std::string, std::string>{
                  {"log_2025-03-01_14-05-09.log",
                   "[2025-03-01][14:05:09][INFO][mirvak_vpn_lib::app::bootstrap] first run\n"
                   "[2025-03-01][14:05:09][INFO][mirvak_vpn_lib::app::bootstrap] second run\n"}}));
}

TEST(FileLogSink, FolderThatCannotBeCreatedIsAnError) {
    ScratchDir scratch;
    // A plain file stands where a parent folder is needed, so creating the folder below it fails
    // without any change of permissions.
    write_file(scratch / "taken", "a file, not a folder");
    auto sink = FileSink::open(scratch / "taken" / "logs", "log_x");
    ASSERT_FALSE(sink.ok());
    EXPECT_EQ(sink.error().kind(), AppError::Kind::Io);
    // The C library's number with the C library's text, on Windows too.
    EXPECT_EQ(sink.error().display(), "I/O: Not a directory (os error 20)");
}

#ifndef _WIN32
// A link put at the log's name is refused: the file it points to is not written.
TEST(FileLogSink, ALinkAtTheLogsNameIsNotWrittenThrough) {
    ScratchDir scratch;
    const fs::path folder = scratch / "logs";
    fs::create_directories(folder);
    write_file(scratch / "victim", "outside");
    fs::create_symlink(scratch / "victim", folder / "log_x.log");
    auto sink = FileSink::open(folder, "log_x");
    ASSERT_FALSE(sink.ok());
    // The expected text is built from platform::refused_link, so the test follows that wording and
    // fixes just the part around it.
    EXPECT_EQ(sink.error().display(), "I/O: cannot open " + (folder / "log_x.log").string() + ": " +
                                          platform::refused_link(folder / "log_x.log").display());
    EXPECT_EQ(read_all(scratch / "victim"), "outside");
}
#endif

TEST(FileLogRotation, AroundTheLimit) {
    // This line is 34 bytes long, newline included: 28 for date, time and level, 3 for the target,
    // then a blank, the message and the newline.
    const std::string line = format_line(record(Level::Info, "t", "m"));
    const std::string rotated_name = "log_s_2025-03-02_08-00-00.log";
    const struct {
        std::uintmax_t total;  // existing bytes + the new line
        bool rotates;
    } cases[] = {
        {kMaxLogFileBytes - 1, false},
        {kMaxLogFileBytes, false},
        {kMaxLogFileBytes + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        ScratchDir scratch;
        // Fills the file so that the next line brings it to the wanted total. For a total equal to
        // the limit that is the limit minus 34 bytes, and the file is not rotated; one byte more
        // and it is.
        const std::string existing(c.total - line.size(), 'x');
        write_file(scratch / "log_s.log", existing);
        auto sink = FileSink::open(scratch.path(), "log_s", fixed_clock());
        ASSERT_TRUE(sink.ok());
        (*sink)->write(record(Level::Info, "t", "m"));
        const auto files = folder_contents(scratch.path());
        if (c.rotates) {
            ASSERT_EQ(files.size(), 2u);
            // The old content moves as a whole to the name with the time, and the new line becomes
            // the first of a fresh file. No line is split between the two.
            EXPECT_EQ(files.at(rotated_name), existing);
            EXPECT_EQ(files.at("log_s.log"), line);
        } else {
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files.at("log_s.log").size(), c.total);
            EXPECT_TRUE(files.at("log_s.log").ends_with(line));
        }
    }
}

// Rotation is skipped while the file is empty, since moving an empty file aside would not make
// room. The oversized line therefore goes in whole, and the next write finds the file over the
// limit and rotates it.
TEST(FileLogRotation, LongLineIntoEmptyFileIsWrittenWhole) {
    ScratchDir scratch;
    auto sink = FileSink::open(scratch.path(), "log_s", fixed_clock());
    ASSERT_TRUE(sink.ok());
    const std::string huge(kMaxLogFileBytes + 10, 'h');
    (*sink)->write(record(Level::Debug, "t", huge));
    (*sink)->write(record(Level::Debug, "t", "after"));
    const auto files = folder_contents(scratch.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at("log_s_2025-03-02_08-00-00.log"),
              format_line(record(Level::Debug, "t", huge)));
    EXPECT_EQ(files.at("log_s.log"), format_line(record(Level::Debug, "t", "after")));
}

// The name for the rotated file is taken, and so is its first fallback. Each older file moves one
// ".bak" further: "oldest" to ".bak.bak", "older" to ".bak", and then the full log takes the free
// name.
TEST(FileLogRotation, ExistingNamesAreMovedAsideNeverReplaced) {
    ScratchDir scratch;
    const std::string rotated = "log_s_2025-03-02_08-00-00.log";
    write_file(scratch / rotated, "older");
    write_file(scratch / (rotated + ".bak"), "oldest");
    // Exactly at the limit, so a line of any length forces a rotation.
    const std::string full(kMaxLogFileBytes, 'x');
    write_file(scratch / "log_s.log", full);
    auto sink = FileSink::open(scratch.path(), "log_s", fixed_clock());
    ASSERT_TRUE(sink.ok());
    (*sink)->write(record(Level::Info, "t", "m"));
    EXPECT_EQ(folder_contents(scratch.path()),
              (std::map<std::string, std::string>{
                  {"log_s.log", format_line(record(Level::Info, "t", "m"))},
                  {rotated, full},
                  {rotated + ".bak", "older"},
                  {rotated + ".bak.bak", "oldest"},
              }));
}

TEST(FileLogConcurrency, LinesFromTwoThreadsNeverInterleaveOrGetLost) {
    ScratchDir scratch;
    auto opened = FileSink::open(scratch.path(), "log_c", fixed_clock());
    ASSERT_TRUE(opened.ok());
    // Both threads share this one sink; two sinks on one file would not test its locking.
    auto sink = *opened;
    // Enough to rotate several times within one (fixed) second while both write.
    constexpr int kLines = 12000;
    const std::string padding(90, '.');
    auto writer = [&](const std::string& target) {
        for (int i = 0; i < kLines; ++i) {
            sink->write(record(Level::Info, target, fmt::format("{:05} {}", i, padding)));
        }
    };
    std::thread a(writer, "writer-a");
    std::thread b(writer, "writer-b");
    // Both writers must be done before the folder is read, or files could be renamed during the
    // listing.
    a.join();
    b.join();

    const auto files = folder_contents(scratch.path());
    EXPECT_GT(files.size(), 2u);
    std::map<std::string, std::vector<int>> seen;
    for (const auto& [name, content] : files) {
        EXPECT_LE(content.size(), kMaxLogFileBytes) << name;
        std::istringstream lines(content);
        std::string got;
        while (std::getline(lines, got)) {
            constexpr std::string_view kPrefix = "[2025-03-01][14:05:09][INFO]";
            ASSERT_TRUE(got.starts_with(kPrefix)) << got;
            // Columns are fixed: the bracketed target takes 10 characters after the prefix, a
            // blank follows, and the five-digit index starts at offset 11.
            const std::string target = got.substr(kPrefix.size(), 10);
            ASSERT_TRUE(target == "[writer-a]" || target == "[writer-b]") << got;
            const int index = std::stoi(got.substr(kPrefix.size() + 11, 5));
            // Builds the line anew from the parsed target and index and compares it whole, so a
            // piece of another line in the padding is noticed too. getline removed the newline,
            // hence the one added here.
            ASSERT_EQ(got + "\n", format_line(record(Level::Info, target.substr(1, 8),
                                                     fmt::format("{:05} {}", index, padding))));
            seen[target].push_back(index);
        }
    }
    for (auto& [target, indices] : seen) {
        // Files are read in the order of their names, which is not the order of writing, so the
        // indices are sorted first. The right count without equal neighbours then means that
        // nothing was lost or written twice.
        std::sort(indices.begin(), indices.end());
        EXPECT_EQ(indices.size(), static_cast<std::size_t>(kLines)) << target;
        EXPECT_EQ(std::adjacent_find(indices.begin(), indices.end()), indices.end()) << target;
    }
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace mirvak::log
