/*
 * Pins the exact bytes of the manifest's two written forms and of the small text helpers around
 * them. The pretty form goes to "files.json" and the compact form is what gets encrypted, so a
 * changed space or field order changes what is stored or sent. Both writers keep the order name,
 * checksum, localPath, while to_json gives a generic value with sorted keys. Paths shown in
 * messages go through quoted_path, whose escapes differ from JSON's.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

namespace mirvak::updater {
namespace {

// The second entry gathers the characters that need care: a quote, a backslash, a tab, the control
// byte 01 and non-ASCII letters.
const Manifest kTwoEntries{{
    {"a.dll", std::string(64, 'a'), "a.dll"},
    {"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB \"x\"", std::string(64, 'b'),
     "sub\\\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\t\x01"},
}};

TEST(UpdaterManifest, EmptyFormsAreExact) {
    std::string pretty;
    write_manifest_pretty(Manifest{}, pretty);
    EXPECT_EQ(pretty, "{\n  \"clientManifest\": []\n}");
    // The size guards against a trailing newline: 2 for the opening line, 22 for the indented
    // field and 2 for the closing line.
    EXPECT_EQ(pretty.size(), 26u);

    std::string compact;
    write_manifest_compact(Manifest{}, compact);
    EXPECT_EQ(compact, "{\"clientManifest\":[]}");
    EXPECT_EQ(compact.size(), 21u);
}

TEST(UpdaterManifest, PrettyFormKeepsFieldOrderAndEscapes) {
    std::string pretty;
    write_manifest_pretty(kTwoEntries, pretty);
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    EXPECT_EQ(
        pretty,
        "{\n  \"clientManifest\": [\n"
        "    {\n      \"name\": \"a.dll\",\n      \"checksum\": \"" +
            a +
            "\",\n      \"localPath\": \"a.dll\"\n    },\n"
            "    {\n      \"name\": \"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB \\\"x\\\"\",\n"
            "      \"checksum\": \"" +
            b +
            "\",\n      \"localPath\": \"sub\\\\\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\\t\\u0001\"\n"
            "    }\n  ]\n}");
}

TEST(UpdaterManifest, CompactFormHasNoWhitespaceAndMatchesPrettyOrder) {
    std::string compact;
    write_manifest_compact(kTwoEntries, compact);
    EXPECT_EQ(compact,
              "{\"clientManifest\":[{\"name\":\"a.dll\",\"checksum\":\"" + std::string(64, 'a') +
                  "\",\"localPath\":\"a.dll\"},{\"name\":\"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB "
                  "\\\"x\\\"\",\"checksum\":\"" +
                  std::string(64, 'b') +
                  "\",\"localPath\":\"sub\\\\\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\\t\\u0001\"}]}");
}

TEST(UpdaterManifest, GenericValueSortsKeys) {
    // Sorted keys mean dump() cannot replace the compact writer: the encrypted text would change.
    EXPECT_EQ(to_json(Manifest{{{"n", "c", "l"}}}).dump(),
              R"({"clientManifest":[{"checksum":"c","localPath":"l","name":"n"}]})");
}

TEST(UpdaterManifest, JsonStringEscapes) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\""},
        {"a/b", R"("a/b")"},
        {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
    };
    for (const auto& c : cases) {
        std::string out;
        // The function adds to the end of its output, quotes included, so each row starts with an
        // empty string. Byte 7f and "/" pass through unescaped.
        append_json_string(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(UpdaterManifest, ElapsedText) {
    using namespace std::chrono;
    // The largest unit that gives at least 1 is used and trailing zeros are cut: 1250 ms becomes
    // "1.25s" and 15004 µs becomes "15.004ms". No rounding takes place, so one nanosecond over a
    // second keeps all nine decimals. Zero is shown in ns.
    const struct {
        nanoseconds in;
        const char* out;
    } cases[] = {
        {milliseconds(1250), "1.25s"},
        {seconds(2), "2s"},
        {microseconds(15004), "15.004ms"},
        {microseconds(980), "980\xC2\xB5s"},
        {nanoseconds(750), "750ns"},
        {nanoseconds(0), "0ns"},
        {nanoseconds(1'000'000'001), "1.000000001s"},
        {nanoseconds(1'500), "1.5\xC2\xB5s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(elapsed_text(c.in), c.out) << c.in.count();
    }
}

TEST(UpdaterManifest, QuotedPathForm) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"/opt/mirvak vpn", "\"/opt/mirvak vpn\""},
        {"a\\b\"c", R"("a\\b\"c")"},
        {"t\tr\rn\n", R"("t\tr\rn\n")"},
        {std::string("z\0", 2), R"("z\0")"},
        {"\x1b\x7f", R"("\u{1b}\u{7f}")"},
        {"\xD0\xBF\xD0\xB0\xD0\xBF", "\"\xD0\xBF\xD0\xB0\xD0\xBF\""},
        {"\xF0\x9F\x99\x82", "\"\xF0\x9F\x99\x82\""},
    };
    for (const auto& c : cases) {
        // A char8_t string is taken as UTF-8 on both systems; a plain char string would be read in
        // the local code page on Windows.
        const std::u8string text(c.in.begin(), c.in.end());
        EXPECT_EQ(quoted_path(std::filesystem::path(text)), c.out) << c.in;
    }
    // What is not valid Unicode: a stray byte on Linux, an unpaired surrogate on Windows.
#ifdef _WIN32
    EXPECT_EQ(quoted_path(std::filesystem::path(L"bad\xD800")), R"("bad\u{d800}")");
#else
    EXPECT_EQ(quoted_path(std::filesystem::path("bad\xFF")), R"("bad\xff")");
#endif
}

}  // namespace
}  // namespace mirvak::updater
