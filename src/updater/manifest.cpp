/*
 * Turns manifests, paths and durations into text. Both manifest writers append to the caller's
 * string without clearing it and pass each entry's keys and values through append_json_string, so
 * the pretty and the compact form escape alike and differ only in whitespace. quoted_path and
 * elapsed_text build fresh strings for console lines; quoted_path has its own escape rules, which
 * are not JSON's. No state is kept between calls.
 */
#include "updater/manifest.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "platform/path_text.hpp"

namespace mirvak::updater {

namespace {

void append_field(std::string& out, std::string_view key, std::string_view value) {
    append_json_string(out, key);
    out += ':';
    append_json_string(out, value);
}

// Whole units, then the remainder as `digits` digits with trailing zeros dropped.
std::string with_fraction(std::uint64_t whole, std::uint64_t rest, int digits,
                          std::string_view unit) {
    std::string text = std::to_string(whole);
    if (rest != 0) {
        // Padding keeps the place value: 15,004,000 ns arrives as whole 15 and rest 4000, which
        // becomes 004000 and, once trimmed, 004, giving 15.004ms. Unpadded it would read 15.4ms.
        std::string fraction = fmt::format("{:0{}}", rest, digits);
        // A rest other than zero leaves at least one digit, so the point added below is never the
        // last thing before the unit.
        while (!fraction.empty() && fraction.back() == '0') {
            fraction.pop_back();
        }
        text += '.';
        text += fraction;
    }
    text += unit;
    return text;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void write_manifest_pretty(const Manifest& manifest, std::string& out) {
    out += "{\n  \"clientManifest\": [";
    // An empty list closes its bracket on the same line; the path below would put a line break
    // between the brackets.
    if (manifest.clientManifest.empty()) {
        out += "]\n}";
        return;
    }
    out += '\n';
    for (std::size_t i = 0; i < manifest.clientManifest.size(); ++i) {
        const FileEntry& entry = manifest.clientManifest[i];
        out += "    {\n      ";
        append_json_string(out, "name");
        out += ": ";
        append_json_string(out, entry.name);
        out += ",\n      ";
        append_json_string(out, "checksum");
        out += ": ";
        append_json_string(out, entry.checksum);
        out += ",\n      ";
        append_json_string(out, "localPath");
        out += ": ";
        append_json_string(out, entry.localPath);
        out += "\n    }";
        if (i + 1 < manifest.clientManifest.size()) {
            out += ',';
        }
        out += '\n';
    }
    out += "  ]\n}";
}

void write_manifest_compact(const Manifest& manifest, std::string& out) {
    out += "{\"clientManifest\":[";
    for (std::size_t i = 0; i < manifest.clientManifest.size(); ++i) {
        const FileEntry& entry = manifest.clientManifest[i];
        if (i != 0) {
            out += ',';
        }
        out += '{';
        append_field(out, "name", entry.name);
        out += ',';
        append_field(out, "checksum", entry.checksum);
        out += ',';
        append_field(out, "localPath", entry.localPath);
        out += '}';
    }
    out += "]}";
}

// The library's default object type sorts keys, so an entry comes out as checksum, localPath,
// name. Text dumped from this value therefore differs from write_manifest_compact's for the same
// entries.
nlohmann::json to_json(const Manifest& manifest) {
    nlohmann::json entries = nlohmann::json::array();
    for (const FileEntry& entry : manifest.clientManifest) {
        // The library reads a braced list as an object when each item is a pair that starts with a
        // string; otherwise it would become an array.
        entries.push_back(
            {{"name", entry.name}, {"checksum", entry.checksum}, {"localPath", entry.localPath}});
    }
    return nlohmann::json{{"clientManifest", std::move(entries)}};
}

std::string quoted_path(const std::filesystem::path& path) {
    std::string out = "\"";
    for (const platform::PathUnit unit : platform::path_units(path)) {
        const char32_t cp = unit.value;
        // Tested before the switch because the value is then a lone byte, not a code point: 0xE9
        // has to show as \xe9, while the code point 0xE9 is printable and goes out as UTF-8.
        if (unit.raw_byte) {
            out += fmt::format("\\x{:02x}", static_cast<std::uint32_t>(cp));
            continue;
        }
        switch (cp) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) ||
                    (cp >= 0xD800 && cp <= 0xDFFF)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                } else {
                    append_utf8(out, cp);
                }
        }
    }
    out += '"';
    return out;
}

std::string elapsed_text(std::chrono::nanoseconds elapsed) {
    // A negative duration counts as zero; converted to unsigned as it is, it would turn into a
    // huge number of seconds.
    const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
    // The largest unit that gives a whole part of at least 1 wins, so the tests must run from
    // seconds downwards. Nothing is rounded: 999,999 ns stays 999.999µs and does not become 1ms.
    if (ns >= 1'000'000'000) {
        return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
    }
    if (ns >= 1'000'000) {
        return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
    }
    if (ns >= 1'000) {
        // The micro sign is given as its two UTF-8 bytes, so the output does not depend on the
        // source file's encoding.
        return with_fraction(ns / 1'000, ns % 1'000, 3, "\xC2\xB5s");
    }
    return std::to_string(ns) + "ns";
}

}  // namespace mirvak::updater
