/*
 * Checks SHA-256 and Base64 against fixed expected text; the one-shot digest pinned here is then
 * the reference for the streaming one.
 */
#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include "core/hex.hpp"

namespace mirvak::platform {
namespace {

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // Cuts the million-letter input down to eight characters in failure messages.
        SCOPED_TRACE(c.input.substr(0, 8));
        EXPECT_EQ(sha256_hex(c.input), c.digest);
    }
}

TEST(Sha256, StreamingEqualsOneShotWhateverTheChunking) {
    std::string data;
    for (int i = 0; i < 10000; ++i) {
        // Without i / 13 the bytes would repeat every 256, and mixed-up blocks could go unnoticed.
        data.push_back(static_cast<char>(i * 7 + i / 13));
    }
    // SHA-256 works on 64-byte blocks, so 63 and 65 make updates straddle block boundaries.
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{4096}}) {
        SCOPED_TRACE(chunk);
        Sha256 hash;
        for (std::size_t at = 0; at < data.size(); at += chunk) {
            // substr clamps the last piece: chunks of 4096 end with 1808 bytes.
            hash.update(std::string_view(data).substr(at, chunk));
        }
        EXPECT_EQ(hex_encode(hash.finish()), sha256_hex(data));
    }
}

TEST(Base64, StandardAlphabetWithPadding) {
    // The bytes fb ff fe split into 62, 63, 63, 62, which covers both + and /.
    const std::pair<std::string, const char*> cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\xfe", 3), "+//+"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(base64_encode(input), expected);
    }
}

TEST(Base64, LongInputHasNoLineBreaks) {
    const std::string encoded = base64_encode(std::string(3 * (1 << 20) + 1, 'x'));
    // Adding 2 rounds up to whole groups: 1048577 groups give 4194308 characters.
    EXPECT_EQ(encoded.size(), 4u * ((3u * (1u << 20) + 1 + 2) / 3));
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    // One 'x' is left over, hence two padding signs.
    EXPECT_TRUE(encoded.ends_with("eA=="));
}

}  // namespace
}  // namespace mirvak::platform
