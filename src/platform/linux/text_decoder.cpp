// ICU behind the text decoder: the Encoding Standard's names mapped to ICU's converters.
#include "platform/text_decoder.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <memory>
#include <vector>

#include "core/utf8.hpp"

namespace mirvak::platform {

namespace {

struct Converter {
    std::string_view name;
    const char* icu_name;
};

// Names are compared exactly, letter case included, so "utf-8" matches no row. Some rows name a
// wider ICU table than the label suggests, as EUC-KR does with windows-949, because the Encoding
// Standard defines those labels that way.
constexpr Converter kConverters[] = {
    {"UTF-8", "UTF-8"},
    {"IBM866", "ibm-866"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "iso-8859_10-1998"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "iso-8859_14-1998"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"ISO-8859-16", "iso-8859_16-2001"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"macintosh", "macintosh"},
    {"windows-874", "windows-874"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"GBK", "GBK"},
    {"gb18030", "GB18030"},
    {"Big5", "Big5-HKSCS"},
    {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "windows-31j"},
    {"EUC-KR", "windows-949"},
    {"UTF-16BE", "UTF-16BE"},
    {"UTF-16LE", "UTF-16LE"},
};

// Every malformed or unmapped sequence becomes one U+FFFD, as the standard's
// decoders do (ICU's stock substitution would give U+001A for some code pages).
void substitute_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                            UConverterCallbackReason reason, UErrorCode* error) {
    // ICU orders the reasons so that unassigned, illegal and irregular input come first. The later
    // ones report events in the converter's life, when there is no text to replace.
    if (reason > UCNV_IRREGULAR) {
        return;  // reset, close, clone
    }
    // ICU enters the callback with the error already set. Clearing it marks the sequence as
    // handled; otherwise the conversion would stop here.
    static const UChar kReplacement = 0xFFFD;
    *error = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, error);
}

std::string decode_icu(const char* icu_name, std::string_view bytes) {
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(icu_name, &error),
                                                                 &ucnv_close);
    // The names are compared by content, which ends the recursion: if even UTF-8 cannot be opened,
    // the bytes are returned unconverted.
    if (U_FAILURE(error) || !converter) {
        // The encoding is missing from this ICU's data: the standard's fallback is UTF-8.
        return icu_name == std::string_view("UTF-8") ? std::string(bytes)
                                                     : decode_icu("UTF-8", bytes);
    }
    ucnv_setToUCallBack(converter.get(), &substitute_replacement, nullptr, nullptr, nullptr,
                        &error);
    // Two units per byte plus 16, so 10 bytes get room for 36 units. The conversion is a single
    // call without a retry, and output beyond this room would count as a failure.
    std::vector<UChar> wide(bytes.size() * 2 + 16);
    const int32_t length =
        ucnv_toUChars(converter.get(), wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &error);
    // One check covers both calls above, because ICU functions do nothing when handed a status
    // that has already failed. The result is then empty.
    if (U_FAILURE(error)) {
        return {};
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(length) * 3 / 2);
    for (int32_t i = 0; i < length;) {
        // U16_NEXT moves i by one unit, or by two for a surrogate pair: D83D DE00 becomes the
        // single code point U+1F600. A surrogate without its partner stays a surrogate and is
        // replaced below.
        UChar32 cp;
        U16_NEXT(wide.data(), i, length, cp);
        append_utf8(out, static_cast<char32_t>(U_IS_SURROGATE(cp) ? 0xFFFD : cp));
    }
    return out;
}

}  // namespace

std::string decode_to_utf8(std::string_view encoding, std::string_view bytes) {
    for (const Converter& converter : kConverters) {
        if (converter.name == encoding) {
            return decode_icu(converter.icu_name, bytes);
        }
    }
    return decode_icu("UTF-8", bytes);
}

bool can_decode(std::string_view encoding) {
    for (const Converter& converter : kConverters) {
        if (converter.name == encoding) {
            // Being in the table is not enough, since ICU's data may lack the converter, so it is
            // opened as a trial. ucnv_close accepts the null that a failed open returns.
            UErrorCode error = U_ZERO_ERROR;
            UConverter* opened = ucnv_open(converter.icu_name, &error);
            ucnv_close(opened);
            return U_SUCCESS(error);
        }
    }
    return false;
}

}  // namespace mirvak::platform
