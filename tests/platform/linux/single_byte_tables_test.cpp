// The Windows build decodes the single-byte code pages from tables; they must
// read every byte as the Linux build's converters do.
#include <gtest/gtest.h>

#include "core/text_encodings.hpp"
#include "platform/text_decoder.hpp"

namespace mirvak {
namespace {

TEST(SingleByteTables, ReadEveryByteAsTheLinuxConverters) {
    const char* encodings[] = {"IBM866",       "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",
                               "ISO-8859-5",   "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",
                               "ISO-8859-8-I", "ISO-8859-10",  "ISO-8859-13",  "ISO-8859-14",
                               "ISO-8859-15",  "ISO-8859-16",  "KOI8-R",       "KOI8-U",
                               "macintosh",    "windows-874",  "windows-1250", "windows-1251",
                               "windows-1252", "windows-1253", "windows-1254", "windows-1255",
                               "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic"};
    int with_table = 0;
    for (const char* encoding : encodings) {
        const SingleByteTable* table = single_byte_table(encoding);
        // An encoding without a converter here is read as UTF-8, and has no table.
        ASSERT_EQ(table != nullptr, platform::can_decode(encoding)) << encoding;
        if (table == nullptr) {
            continue;
        }
        ++with_table;
        std::string all;
        for (int byte = 0; byte < 256; ++byte) {
            const std::string one(1, static_cast<char>(byte));
            all += one;
            EXPECT_EQ(decode_single_byte(*table, one), platform::decode_to_utf8(encoding, one))
                << encoding << " byte " << byte;
        }
        EXPECT_EQ(decode_single_byte(*table, all), platform::decode_to_utf8(encoding, all))
            << encoding;
    }
    EXPECT_GE(with_table, 27);
    EXPECT_EQ(single_byte_table("UTF-8"), nullptr);
    EXPECT_EQ(single_byte_table("Shift_JIS"), nullptr);
}

}  // namespace
}  // namespace mirvak
