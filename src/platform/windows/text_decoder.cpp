// Text decoding without ICU: UTF-8 and UTF-16 by hand, the single-byte code
// pages from tables taken from the Linux build's converters, and the East Asian
// multi-byte encodings through the system's code pages.
#include "platform/text_decoder.hpp"

#include <windows.h>

#include "core/text_encodings.hpp"
#include "core/utf8.hpp"
#include "platform/windows/wide.hpp"

namespace mirvak::platform {

namespace {

struct CodePage {
    std::string_view name;
    UINT code_page;
    // The second bytes a lead byte may take; any other byte after a lead is
    // read again on its own, as the Linux converters do.
    bool (*is_trail)(unsigned char);
};

bool in(unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
}

constexpr CodePage kCodePages[] = {
    {"Shift_JIS", 932, [](unsigned char c) { return in(c, 0x40, 0x7E) || in(c, 0x80, 0xFC); }},
    {"GBK", 936, [](unsigned char c) { return in(c, 0x40, 0x7E) || in(c, 0x80, 0xFE); }},
    {"EUC-KR", 949,
     [](unsigned char c) { return in(c, 0x41, 0x5A) || in(c, 0x61, 0x7A) || in(c, 0x81, 0xFE); }},
    {"Big5", 950, [](unsigned char c) { return in(c, 0x40, 0x7E) || in(c, 0xA1, 0xFE); }},
    // Not double-byte code pages: converted whole.
    {"gb18030", 54936, nullptr},
    {"EUC-JP", 20932, nullptr},
    {"ISO-2022-JP", 50220, nullptr},
};

std::wstring to_wide(UINT code_page, DWORD flags, std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    const int size = ::MultiByteToWideChar(code_page, flags, bytes.data(),
                                           static_cast<int>(bytes.size()), nullptr, 0);
    if (size <= 0) {
        return {};
    }
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(code_page, flags, bytes.data(), static_cast<int>(bytes.size()),
                          out.data(), size);
    return out;
}

// Character by character, so that what the code page cannot read becomes U+FFFD
// instead of the code page's own default character.
std::string decode_double_byte(const CodePage& page, std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 1;
        if (::IsDBCSLeadByteEx(page.code_page, lead)) {
            length = i + 1 < bytes.size() && page.is_trail(static_cast<unsigned char>(bytes[i + 1]))
                         ? 2
                         : 0;
        }
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // a lead byte without its second byte
            ++i;
            continue;
        }
        const std::wstring wide =
            to_wide(page.code_page, MB_ERR_INVALID_CHARS, bytes.substr(i, length));
        if (wide.empty()) {
            out += "\xEF\xBF\xBD";
        } else {
            out += windows::to_utf8_lossy(wide);
        }
        i += length;
    }
    return out;
}

}  // namespace

std::string decode_to_utf8(std::string_view encoding, std::string_view bytes) {
    if (encoding == "UTF-16LE" || encoding == "UTF-16BE") {
        return decode_utf16(bytes, encoding == "UTF-16BE");
    }
    if (const SingleByteTable* table = single_byte_table(encoding)) {
        return decode_single_byte(*table, bytes);
    }
    for (const CodePage& page : kCodePages) {
        if (page.name != encoding || !::IsValidCodePage(page.code_page)) {
            continue;
        }
        if (page.is_trail != nullptr) {
            return decode_double_byte(page, bytes);
        }
        return windows::to_utf8_lossy(to_wide(page.code_page, 0, bytes));
    }
    return utf8_lossy(bytes);
}

bool can_decode(std::string_view encoding) {
    if (encoding == "UTF-8" || encoding == "UTF-16LE" || encoding == "UTF-16BE" ||
        single_byte_table(encoding) != nullptr) {
        return true;
    }
    for (const CodePage& page : kCodePages) {
        if (page.name == encoding) {
            return ::IsValidCodePage(page.code_page) != 0;
        }
    }
    return false;
}

}  // namespace mirvak::platform
