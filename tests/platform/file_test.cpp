#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "support/scratch_dir.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace mirvak::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

void put(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What the folder holds, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_to_end(File& file, std::size_t piece) {
    std::string out;
    std::string buffer(piece, '\0');
    for (;;) {
        auto n = file.read(buffer);
        EXPECT_TRUE(n.ok());
        if (!n || *n == 0) {
            return out;
        }
        out.append(buffer, 0, *n);
    }
}

TEST(File, ReadsWritesAndCreates) {
    testing::ScratchDir dir;
    const fs::path path = dir / "a.bin";
    const std::string bytes = std::string("x\0y\r\n", 5) + std::string(70'000, 'z');

    auto created = File::create(path);
    ASSERT_TRUE(created.ok()) << created.error().display();
    ASSERT_TRUE(created->write_all(bytes).ok());
    ASSERT_TRUE(created->sync().ok());
    EXPECT_EQ(created->size().value(), bytes.size());
    ASSERT_TRUE(created->close().ok());

    auto opened = File::open_read(path);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(read_to_end(*opened, 4096), bytes);

    // Creating again truncates.
    auto again = File::create(path);
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(again->close().ok());
    EXPECT_EQ(fs::file_size(path), 0u);

    // A name that is taken is never opened by create_new.
    auto taken = File::create_new(path);
    ASSERT_FALSE(taken.ok());
    EXPECT_TRUE(taken.error().os_code().has_value());
    auto fresh = File::create_new(dir / "fresh", true);
    ASSERT_TRUE(fresh.ok()) << fresh.error().display();
    ASSERT_TRUE(fresh->write_all("abc").ok());

    auto missing = File::open_read(dir / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().display().find("(os error "), std::string::npos);
}

// A file being read may be renamed and deleted by others meanwhile (Windows
// shares the open for deletion; the name goes when the last handle closes),
// and a moved-from File closes nothing twice.
TEST(File, AFileBeingReadCanBeRenamedAndRemoved) {
    testing::ScratchDir dir;
    put(dir / "held", "held bytes");
    {
        auto held = File::open_read(dir / "held");
        ASSERT_TRUE(held.ok());
        File moved = std::move(*held);
        File other = std::move(moved);

        ASSERT_TRUE(rename_file(dir / "held", dir / "renamed").ok());
        EXPECT_EQ(read_to_end(other, 3), "held bytes");
        ASSERT_TRUE(remove_file(dir / "renamed").ok());
        EXPECT_FALSE(fs::exists(dir / "held"));
    }
    EXPECT_FALSE(fs::exists(dir / "renamed"));
    EXPECT_FALSE(remove_file(dir / "renamed").ok());
}

TEST(File, ReplacingContentsIsWholeAndLeavesNothingBeside) {
    testing::ScratchDir dir;
    const fs::path path = dir / "files.json";
    put(path, "old content that is longer");
    ASSERT_TRUE(replace_file_contents(path, "new").ok());
    EXPECT_EQ(read_file(path), "new");
    ASSERT_TRUE(rename_file(path, dir / "kept").ok());
    ASSERT_TRUE(replace_file_contents(path, "").ok());
    EXPECT_EQ(read_file(path), "");

    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"files.json", "kept"}));

    // A folder that is not there: the error, and no file.
    auto failed = replace_file_contents(dir / "no" / "files.json", "x");
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().os_code().has_value());

    // A name that fits but whose temporary file's name does not: an error, no throw.
    const std::string longest(250, 'a');
    auto too_long = replace_file_contents(dir / longest, "x");
    ASSERT_FALSE(too_long.ok());
    EXPECT_FALSE(fs::exists(dir / longest));
}

// Another program reading the file (opened as most programs open files, not
// shared for deletion) only delays a replace: Windows refuses to replace a
// file while it is held, and the write must not be lost for a moment's read.
TEST(File, AReplaceWaitsForAReaderThatLetsGoSoon) {
    testing::ScratchDir dir;
    const fs::path path = dir / "files.json";
    put(path, "old");
    auto reader = std::make_unique<std::ifstream>(path, std::ios::binary);
    ASSERT_TRUE(reader->is_open());
    std::thread letting_go([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reader.reset();
    });
    auto replaced = replace_file_contents(path, "new");
    letting_go.join();
    ASSERT_TRUE(replaced.ok()) << replaced.error().display();
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"files.json"});
}

// A reader that never lets go: Linux replaces the name and the reader keeps
// the old file whole; Windows cannot, and says so instead of dropping the write.
TEST(File, AFileHeldOpenThroughoutKeepsItsReaderWhole) {
    testing::ScratchDir dir;
    const fs::path path = dir / "files.json";
    put(path, "old");
    std::ifstream reader(path, std::ios::binary);
    ASSERT_TRUE(reader.is_open());
    auto replaced = replace_file_contents(path, "new");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old");
    reader.close();
#ifdef _WIN32
    ASSERT_FALSE(replaced.ok());
    EXPECT_TRUE(replaced.error().os_code().has_value()) << replaced.error().display();
    EXPECT_EQ(read_file(path), "old");
#else
    ASSERT_TRUE(replaced.ok()) << replaced.error().display();
    EXPECT_EQ(read_file(path), "new");
#endif
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"files.json"});
}

// What a killed replace left goes; the file itself, other files' leftovers
// and look-alike names stay. A leftover never stands in a later write's way.
TEST(Folder, RemovesOnlyTheLeftoversOfItsOwnFile) {
    testing::ScratchDir dir;
    auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder.ok());
    ASSERT_TRUE(folder->replace_contents("settings.json", "{}").ok());
    for (const char* name : {".settings.json.tmp-0123456789abcdef", ".settings.json.tmp-1-0",
                             ".other.json.tmp-1-0", "settings.json.tmp", ".settings.json"}) {
        put(dir / name, "{\"half");
    }
    ASSERT_TRUE(folder->replace_contents("settings.json", "{\"a\": 1}").ok());
    folder->remove_leftover_temporaries("settings.json");

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".other.json.tmp-1-0", ".settings.json",
                                               "settings.json", "settings.json.tmp"}));
    EXPECT_EQ(read_file(dir / "settings.json"), "{\"a\": 1}");
    EXPECT_TRUE(folder->sync().ok());
    EXPECT_FALSE(folder->replace_contents("..", "x").ok());
}

TEST(File, IdsNameOneFileHoweverItIsReached) {
    testing::ScratchDir dir;
    fs::create_directories(dir / "a" / "b");
    put(dir / "f", "x");
    const auto a = file_id(dir / "a");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(file_id(dir / "a" / "b" / ".."), a);
    EXPECT_NE(file_id(dir / "a" / "b"), a);
    EXPECT_NE(file_id(dir / "f"), a);
    EXPECT_EQ(file_id(dir / "missing"), std::nullopt);
}

TEST(Folder, MakesFoldersAndFilesBeneathItself) {
    testing::ScratchDir dir;
    auto base = Folder::open(dir.path());
    ASSERT_TRUE(base.ok()) << base.error().display();
    auto sub = base->folder(fs::path("a") / "." / "b", true);
    ASSERT_TRUE(sub.ok()) << sub.error().display();
    EXPECT_EQ(sub->path(), dir / "a" / "b");
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));

    auto fresh = sub->create_new("f.part");
    ASSERT_TRUE(fresh.ok()) << fresh.error().display();
    ASSERT_TRUE(fresh->write_all("new").ok());
    ASSERT_TRUE(fresh->close().ok());
    EXPECT_FALSE(sub->create_new("f.part").ok());
    put(dir / "a" / "b" / "f", "old");
    ASSERT_TRUE(sub->rename("f.part", "f").ok());
    EXPECT_EQ(read_file(dir / "a" / "b" / "f"), "new");

    // create keeps nothing of the old content; open_append keeps all of it.
    auto truncated = sub->create("f");
    ASSERT_TRUE(truncated.ok()) << truncated.error().display();
    ASSERT_TRUE(truncated->write_all("12").ok());
    ASSERT_TRUE(truncated->close().ok());
    auto appended = sub->open_append("f");
    ASSERT_TRUE(appended.ok()) << appended.error().display();
    ASSERT_TRUE(appended->write_all("34").ok());
    EXPECT_EQ(appended->size().value(), 4u);
    ASSERT_TRUE(appended->close().ok());
    EXPECT_EQ(read_file(dir / "a" / "b" / "f"), "1234");

    auto made = base->create_folder("private", true);
    ASSERT_TRUE(made.ok()) << made.error().display();
    EXPECT_FALSE(base->create_folder("private").ok());
    ASSERT_TRUE(sub->remove("f").ok());
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "f"));
    EXPECT_FALSE(base->folder("missing", false).ok());
}

TEST(Folder, TakesOnlyPlainNames) {
    testing::ScratchDir dir;
    fs::create_directories(dir / "a");
    auto base = Folder::open(dir / "a");
    ASSERT_TRUE(base.ok());
    for (const fs::path& relative :
         {fs::path(".."), fs::path("x") / ".." / ".." / "y", dir.path() / "elsewhere"}) {
        auto refused = base->folder(relative, true);
        ASSERT_FALSE(refused.ok()) << relative;
        EXPECT_FALSE(refused.error().os_code().has_value()) << refused.error().display();
    }
    for (const fs::path& name : {fs::path(""), fs::path(".."), fs::path("x") / "y"}) {
        EXPECT_FALSE(base->create_new(name).ok()) << name;
        EXPECT_FALSE(base->create(name).ok()) << name;
        EXPECT_FALSE(base->rename("f", name).ok()) << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(dir / "a"));
}

// Pieces are read where they are asked for, and only a regular file opens:
// readers of untrusted names must not wait on a pipe or take a folder.
TEST(File, RegularFilesReadAtAnyOffset) {
    testing::ScratchDir dir;
    put(dir / "f", "0123456789");
    auto file = File::open_regular(dir / "f");
    ASSERT_TRUE(file.ok()) << file.error().display();
    struct Case {
        std::uint64_t offset;
        std::size_t want;
        std::string expected;
    };
    for (const Case& c : {Case{6, 4, "6789"}, Case{0, 3, "012"}, Case{8, 5, "89"}, Case{10, 2, ""},
                          Case{1000, 2, ""}}) {
        std::string buffer(c.want, '\0');
        auto n = file->read_at(c.offset, buffer);
        ASSERT_TRUE(n.ok()) << c.offset;
        EXPECT_EQ(buffer.substr(0, *n), c.expected) << c.offset;
    }

    fs::create_directories(dir / "folder");
    EXPECT_FALSE(File::open_regular(dir / "folder").ok());
    EXPECT_FALSE(File::open_regular(dir / "missing").ok());
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    auto pipe = File::open_regular(dir / "pipe");  // returns at once, with no writer
    ASSERT_FALSE(pipe.ok());
    EXPECT_TRUE(pipe.error().os_code().has_value());
#endif
}

// Copying reads on from where the source stands; rewinding starts it over.
TEST(File, CopiesFromTheOpenHandle) {
    testing::ScratchDir dir;
    put(dir / "from", "0123456789");
    auto from = File::open_read(dir / "from");
    ASSERT_TRUE(from.ok());
    std::array<char, 4> head{};
    ASSERT_EQ(from->read(head).value(), 4u);
    auto to = File::create(dir / "to");
    ASSERT_TRUE(to.ok());
    ASSERT_TRUE(copy_contents(*from, *to).ok());
    ASSERT_TRUE(from->rewind().ok());
    ASSERT_TRUE(copy_contents(*from, *to).ok());
    ASSERT_TRUE(to->close().ok());
    EXPECT_EQ(read_file(dir / "to"), "4567890123456789");
}

}  // namespace
}  // namespace mirvak::platform
