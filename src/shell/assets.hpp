#pragma once
// Reading the embedded pages: the decompressed file under a key, and the
// answer to one request of a page window to the program's origin.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/asset_table.hpp"
#include "core/result.hpp"

namespace mirvak::shell {

// The file under exactly this key, decompressed; nothing when the key is
// absent or its stream does not decompress.
std::optional<std::string> read_asset(const AssetTable& table, std::string_view key);

// The entry's stream decompressed; nothing when it is not one whole brotli stream.
std::optional<std::string> decompress_asset(const AssetEntry& entry);

// The keys a request target ("/path?query#fragment") may be answered from, in
// the order they are tried: the path without one trailing "/" and with its
// percent escapes decoded, as itself, with ".html", with "/index.html", and
// finally "/index.html".
std::array<std::string, 4> asset_candidates(std::string_view target);

struct ServedAsset {
    std::string key;  // the table key that answered
    std::string body;
    std::string content_type;
};

// Answers a request target from the first of its candidates that is in the
// table and decompresses. Fails with "asset not found" when none is.
Result<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view target);

// By the content's signature where it has one, else by the key's extension.
std::string content_type_of(std::string_view key, std::string_view body);

// Decodes %XX escapes; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

}  // namespace mirvak::shell
