#pragma once
// The client file manifest: one entry per file of the program folder, and its
// two written forms (pretty for "files.json", compact for the check request).

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace mirvak::updater {

struct FileEntry {
    std::string name;
    std::string checksum;
    std::string localPath;
};

struct Manifest {
    std::vector<FileEntry> clientManifest;
};

// Keys in declaration order, two-space indentation, no line end at the end.
void write_manifest_pretty(const Manifest& manifest, std::string& out);
// Keys in declaration order, no whitespace.
void write_manifest_compact(const Manifest& manifest, std::string& out);

// The manifest as a generic JSON value: objects keep their keys sorted.
nlohmann::json to_json(const Manifest& manifest);

// A JSON string: quotes, backslash escapes for " and \, \b \t \n \f \r, \u00xx
// for the other control characters, everything else as its UTF-8 bytes.
void append_json_string(std::string& out, std::string_view text);

// A path in double quotes for console lines, with \\ \" \t \r \n \0 escapes and
// \u{..} for other unprintable characters (\xNN for bytes that are not UTF-8).
std::string quoted_path(const std::filesystem::path& path);

// A duration as 1.25s, 15.004ms, 980µs or 750ns: every non-zero digit shown.
std::string elapsed_text(std::chrono::nanoseconds elapsed);

}  // namespace mirvak::updater
