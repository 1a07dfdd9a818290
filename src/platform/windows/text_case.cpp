#include "platform/text_case.hpp"

#include <windows.h>

#include "core/utf8.hpp"
#include "platform/windows/wide.hpp"

namespace mirvak::platform {

namespace {

constexpr wchar_t kCapitalSigma = 0x03A3;
constexpr wchar_t kFinalSigma = 0x03C2;
constexpr wchar_t kCapitalIWithDot = 0x0130;

WORD char_type(DWORD kind, wchar_t c) {
    WORD type = 0;
    GetStringTypeW(kind, &c, 1, &type);
    return type;
}

bool is_cased(wchar_t c) {
    return (char_type(CT_CTYPE1, c) & (C1_UPPER | C1_LOWER)) != 0;
}

bool is_case_ignorable(wchar_t c) {
    switch (c) {
        case L'\'':
        case L'.':
        case L':':
        case 0x00B7:
        case 0x2019:
            return true;
        default:
            return (char_type(CT_CTYPE3, c) & (C3_NONSPACING | C3_DIACRITIC)) != 0;
    }
}

// A capital sigma at the end of a word lower-cases to the final form.
bool ends_word(const std::wstring& text, std::size_t at) {
    std::size_t before = at;
    while (before > 0 && is_case_ignorable(text[before - 1])) {
        --before;
    }
    if (before == 0 || !is_cased(text[before - 1])) {
        return false;
    }
    std::size_t after = at + 1;
    while (after < text.size() && is_case_ignorable(text[after])) {
        ++after;
    }
    return after == text.size() || !is_cased(text[after]);
}

}  // namespace

std::string to_lower(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    if (valid.empty()) {
        return valid;
    }
    const std::wstring wide = windows::to_wide(valid);
    // The invariant locale: no language-specific rules (no Turkish dotless i).
    const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(),
                                   static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr, 0);
    if (size <= 0) {
        return valid;
    }
    std::wstring simple(static_cast<std::size_t>(size), L'\0');
    const int written =
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(),
                      static_cast<int>(wide.size()), simple.data(), size, nullptr, nullptr, 0);
    if (written != static_cast<int>(wide.size())) {
        return valid;
    }
    // The system maps one unit to one unit; the two mappings of the full rules that
    // differ from that are applied here.
    std::wstring lower;
    lower.reserve(wide.size() + 4);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (wide[i] == kCapitalIWithDot) {
            lower += L"i\u0307";
        } else if (wide[i] == kCapitalSigma && ends_word(wide, i)) {
            lower += kFinalSigma;
        } else {
            lower += simple[i];
        }
    }
    return windows::to_utf8_lossy(lower);
}

}  // namespace mirvak::platform
