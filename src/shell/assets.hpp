#pragma once
// Reading the embedded pages: the decompressed file under a key, and the
// answer to one request of a page window to the program's origin.

#include <optional>
#include <string>
#include <string_view>

#include "app/asset_table.hpp"
#include "core/result.hpp"

namespace mirvak::shell {

// The file under exactly this key, decompressed; nothing when the key is
// absent or its stream does not decompress.
std::optional<std::string> read_asset(const AssetTable& table, std::string_view key);

struct ServedAsset {
    std::string key;  // the table key that answered
    std::string body;
    std::string content_type;
};

// Answers a request target ("/path?query#fragment"): the path without one
// trailing "/" and with its percent escapes decoded is tried as itself, with
// ".html", with "/index.html", and finally as "/index.html". Fails with
// "asset not found" when none of them is in the table.
Result<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view target);

// By the content's signature where it has one, else by the key's extension.
std::string content_type_of(std::string_view key, std::string_view body);

// Decodes %XX escapes; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

}  // namespace mirvak::shell
