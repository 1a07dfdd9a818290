/*
 * Checks the embedded files against the fixture folder and the rules that lead from a request
 * target to a file. The table itself knows exact keys only. Serving adds the rest: it drops query
 * and fragment, trims one trailing slash, decodes percent escapes, and then tries candidate keys,
 * with /index.html as the last resort.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace mirvak::shell {
namespace {

// Binary mode keeps line endings as they are on Windows. A file that cannot be opened yields an
// empty string, not an error.
std::string fixture(const std::string& relative) {
    std::ifstream in(std::filesystem::path(MIRVAK_FIXTURE_SITE) / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AssetTable, EveryFixtureFileIsFoundByItsExactKeyAndDecompressesToItsBytes) {
    const auto& table = embedded_assets();
    int files = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(MIRVAK_FIXTURE_SITE)) {
        if (!item.is_regular_file()) {
            continue;
        }
        // generic_string gives forward slashes on Windows too, as the table's keys use them.
        const std::string relative =
            std::filesystem::relative(item.path(), MIRVAK_FIXTURE_SITE).generic_string();
        SCOPED_TRACE(relative);
        auto body = read_asset(table, "/" + relative);
        ASSERT_TRUE(body.has_value());
        EXPECT_EQ(*body, fixture(relative));
        ++files;
    }
    // Together with the loop above this rules out extra entries: a key without a fixture file
    // would make the counts differ. Unused slots have an empty key and are not counted.
    int filled = 0;
    for (const auto& slot : table.slots()) {
        filled += !slot.key.empty();
    }
    EXPECT_EQ(filled, files);
}

TEST(AssetTable, LookupIsByExactKeyOnly) {
    const auto& table = embedded_assets();
    // "/loader" and "/" do get an answer from serve_asset, but through its candidates and not
    // through the table.
    for (const char* key : {"loader/index.html", "/loader/index.htm", "/LOADER/index.html",
                            "/loader/index.html/", "/loader", "", "/"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(read_asset(table, key).has_value());
    }
}

TEST(AssetTable, EqualFilesShareOneStream) {
    const auto& table = embedded_assets();
    const AssetEntry* logo = table.find("/Logo.png");
    const AssetEntry* mark = table.find("/img/mark.png");
    ASSERT_NE(logo, nullptr);
    ASSERT_NE(mark, nullptr);
    // Compares addresses, not contents: two keys must lead to the same stored bytes. This relies
    // on both fixture images being identical.
    EXPECT_EQ(logo->stream.data(), mark->stream.data());
    EXPECT_NE(table.find("/index.html")->stream.data(), table.find("/200.html")->stream.data());
}

TEST(AssetTable, BrokenStreamCountsAsAbsent) {
    const auto whole = embedded_assets().find("/index.html")->stream;
    static constexpr std::uint8_t kGarbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12, 0x34};
    // A valid stream with one byte too many: reading must fail unless the stream ends exactly
    // where its data does.
    std::vector<std::uint8_t> trailing(whole.begin(), whole.end());
    trailing.push_back(0);
    // Three kinds of damage: bytes that are no stream, a stream cut in half, and one with a
    // surplus byte. The last span points into trailing, which must not change from here on.
    const std::span<const std::uint8_t> broken[] = {kGarbage, whole.subspan(0, whole.size() / 2),
                                                    trailing};
    static constexpr std::uint32_t kDisplacements[] = {0};
    for (const auto& stream : broken) {
        // One slot and one bucket: the key always lands in slot 0.
        const AssetEntry slots[] = {{"/index.html", stream}};
        const AssetTable table(slots, kDisplacements);
        // Shows that the key is found, so the failure that follows comes from decompression.
        ASSERT_NE(table.find("/index.html"), nullptr);
        EXPECT_FALSE(read_asset(table, "/index.html").has_value());
        // The page shell is the last candidate: with it broken, nothing answers.
        auto served = serve_asset(table, "/loader");
        ASSERT_FALSE(served.ok());
        EXPECT_EQ(served.error(), "asset not found");
    }
}

TEST(AssetServing, RequestTargetsFindTheirFiles) {
    struct Case {
        const char* target;
        const char* key;
        const char* type;
    };
    // A path can match as it stands, with .html added ("/200") or with /index.html added
    // ("/loader"). For "/help#top" the fragment goes first, "/help" has no file, and
    // "/help/index.html" answers.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/loader", "/loader/index.html", "text/html"},
        {"/loader/", "/loader/index.html", "text/html"},
        {"/loader//", "/index.html", "text/html"},  // only one trailing slash goes
        {"/200", "/200.html", "text/html"},
        {"/message?variant=error&description=a%20b", "/message/index.html", "text/html"},
        {"/help#top", "/help/index.html", "text/html"},
        {"/img/countries/de.png", "/img/countries/de.png", "image/png"},
        {"/img/countries/zz.png", "/index.html", "text/html"},  // a missing flag
        {"/_nuxt/builds/latest.json?1781170490572", "/_nuxt/builds/latest.json",
         "application/json"},
        {"/_nuxt/entry.js", "/_nuxt/entry.js", "text/javascript"},
        {"/_nuxt/entry.css", "/_nuxt/entry.css", "text/css"},
        {"/robots.txt", "/robots.txt", "text/plain"},
        {"/favicon.ico", "/favicon.ico", "image/x-icon"},
        {"/docs/read%20me.txt", "/docs/read me.txt", "text/plain"},
        {"/%6Coader", "/loader/index.html", "text/html"},
        {"/loader%2Findex.html", "/loader/index.html", "text/html"},
        {"/loader%2F", "/index.html", "text/html"},  // decoded after the trim: "loader/" stays
        {"/loader%", "/index.html", "text/html"},    // a broken escape stays as it is
        {"/loader%FF", "/index.html", "text/html"},  // not UTF-8: replaced, then not found
        {"/../loader", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto served = serve_asset(embedded_assets(), c.target);
        // Even a target without a file succeeds, because the fallback page is served in its place.
        ASSERT_TRUE(served.ok());
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->content_type, c.type);
        // The leading slash has to go: appended to the fixture folder, a path starting with a
        // slash would replace that folder instead of extending it.
        EXPECT_EQ(served->body, fixture(std::string(c.key).substr(1)));
    }
}

TEST(AssetServing, ContentTypeTrustsSignatureOverExtension) {
    // The name says HTML, but the leading bytes are the PNG signature and decide.
    EXPECT_EQ(content_type_of("/x.html", "\x89PNG\r\n\x1a\nrest"), "image/png");
    EXPECT_EQ(content_type_of("/font.bin", "wOF2...."), "font/woff2");
    EXPECT_EQ(content_type_of("/x.css", "body{}"), "text/css");
    // With neither a known signature nor a known extension the generic binary type is left.
    EXPECT_EQ(content_type_of("/x.unknown", "text"), "application/octet-stream");
}

TEST(AssetServing, PercentDecodingReplacesInvalidUtf8) {
    EXPECT_EQ(percent_decode_lossy("a%20b"), "a b");
    EXPECT_EQ(percent_decode_lossy("%D1%84"), "\xD1\x84");
    // FF never occurs in UTF-8, so it becomes U+FFFD, the bytes EF BF BD, and the x after it
    // survives.
    EXPECT_EQ(percent_decode_lossy("%FFx"), "\xEF\xBF\xBDx");
    // D1 opens a two-byte character; with its second byte missing it is replaced as well.
    EXPECT_EQ(percent_decode_lossy("%D1"), "\xEF\xBF\xBD");
    // "zz" is not hexadecimal and "%4" lacks a digit, so both stay as written.
    EXPECT_EQ(percent_decode_lossy("%zz%4"), "%zz%4");
}

}  // namespace
}  // namespace mirvak::shell
