/*
 * Turns a request target into a file from the embedded table. The target is cleaned and expanded
 * into candidate keys, each is looked up and decompressed in turn, and the first that works is
 * given a content type from its bytes or its key. Nothing is cached, so each request decompresses
 * its file again. A missing key and a damaged stream look the same to the caller, and both lead on
 * to the next candidate.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/hex.hpp"
#include "core/utf8.hpp"

namespace mirvak::shell {

namespace {

constexpr std::size_t kBufferSize = 4096;

// Length of the valid UTF-8 sequence at the start of text, or 0.
std::size_t valid_sequence_length(std::string_view text) {
    // A UTF-8 sequence has at most four bytes. Trying the shortest length first yields one
    // character at a time.
    for (std::size_t len = 1; len <= 4 && len <= text.size(); ++len) {
        if (is_valid_utf8(text.substr(0, len))) {
            return len;
        }
    }
    return 0;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> read_asset(const AssetTable& table, std::string_view key) {
    const AssetEntry* entry = table.find(key);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return decompress_asset(*entry);
}

std::optional<std::string> decompress_asset(const AssetEntry& entry) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(entry.stream.size());
    std::array<std::uint8_t, kBufferSize> input{};
    std::array<std::uint8_t, kBufferSize> output{};
    std::size_t offset = 0;
    std::size_t available_in = 0;
    const std::uint8_t* next_in = input.data();
    for (;;) {
        // Refill only once the decoder has used up the chunk, since bytes it has not read yet
        // still lie at next_in.
        if (available_in == 0 && offset < entry.stream.size()) {
            const std::size_t chunk = std::min(kBufferSize, entry.stream.size() - offset);
            std::copy_n(entry.stream.data() + offset, chunk, input.data());
            offset += chunk;
            available_in = chunk;
            next_in = input.data();
        }
        std::size_t available_out = output.size();
        std::uint8_t* next_out = output.data();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // The decoder lowers available_out by what it wrote, so the difference is this round's
        // output. A full buffer needs no case of its own: the loop comes round again with an empty
        // one.
        out.append(reinterpret_cast<const char*>(output.data()), output.size() - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream make it invalid.
            return available_in == 0 && offset == entry.stream.size() ? std::optional(out)
                                                                      : std::nullopt;
        }
        // A decoder that wants more when no input is left has met a cut-off stream, an empty one
        // included. Without this test the loop would never end.
        if (result == BROTLI_DECODER_RESULT_ERROR ||
            (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && offset == entry.stream.size() &&
             available_in == 0)) {
            return std::nullopt;
        }
    }
}

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be present, so "%41" becomes 4 * 16 + 1 = 65, the letter A, while "%4"
        // at the end or "%zz" is kept as written.
        if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
            hex_digit_value(text[i + 2]) >= 0) {
            bytes +=
                static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    std::string out;
    out.reserve(bytes.size());
    // Validity is checked only after all escapes are decoded, because one character may span
    // several: "%C3%A9" is a single two-byte sequence.
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const std::size_t len = valid_sequence_length(rest);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Dropping a single byte lets decoding resume at the next valid character, so each bad
            // byte costs one U+FFFD.
            rest.remove_prefix(1);
        } else {
            out.append(rest.substr(0, len));
            rest.remove_prefix(len);
        }
    }
    return out;
}

std::string content_type_of(std::string_view key, std::string_view body) {
    struct Signature {
        std::string_view magic;
        std::string_view type;
    };
    // The icon's signature needs its explicit length: it starts with a null byte, so as a plain
    // literal it would become an empty view, which matches every body.
    static constexpr Signature kSignatures[] = {
        {"\x89PNG\r\n\x1a\n", "image/png"},
        {std::string_view("\0\0\1\0", 4), "image/x-icon"},
        {"wOF2", "font/woff2"},
        {"wOFF", "font/woff"},
        {"\xFF\xD8\xFF", "image/jpeg"},
        {"GIF8", "image/gif"},
    };
    for (const auto& signature : kSignatures) {
        if (body.substr(0, signature.magic.size()) == signature.magic) {
            return std::string(signature.type);
        }
    }
    static constexpr Signature kExtensions[] = {
        {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
        {".json", "application/json"}, {".txt", "text/plain"},
    };
    for (const auto& extension : kExtensions) {
        if (ends_with(key, extension.magic)) {
            return std::string(extension.type);
        }
    }
    return "application/octet-stream";
}

std::array<std::string, 4> asset_candidates(std::string_view target) {
    // The query is cut before decoding, so an escaped "%3F" stays part of the path. For example,
    // "/docs/?x=1" becomes "docs" and gives "/docs", "/docs.html", "/docs/index.html" and
    // "/index.html".
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    if (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    std::string decoded = percent_decode_lossy(path);
    // Both "/" and an empty target end up here, since the trailing slash is already gone.
    if (decoded.empty()) {
        decoded = "index.html";
    } else if (decoded.front() == '/') {
        decoded.erase(0, 1);
    }
    return {
        "/" + decoded,
        "/" + decoded + ".html",
        "/" + decoded + "/index.html",
        "/index.html",
    };
}

Result<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view target) {
    // The last candidate is the start page, so an unknown path gets that page and the failure
    // below needs "/index.html" itself to be unreadable.
    for (const auto& key : asset_candidates(target)) {
        if (auto body = read_asset(table, key)) {
            std::string type = content_type_of(key, *body);
            return ServedAsset{key, std::move(*body), std::move(type)};
        }
    }
    return fail(std::string("asset not found"));
}

}  // namespace mirvak::shell
