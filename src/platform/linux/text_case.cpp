/*
 * Lower-cases UTF-8 through ICU with one case map that is built on first use and shared by later
 * calls. The input is repaired before ICU sees it, and when the map or a conversion fails the
 * repaired text comes back with its case unchanged, so callers never receive an error.
 */
#include "platform/text_case.hpp"

#include <unicode/ucasemap.h>

#include <memory>

#include "core/utf8.hpp"

namespace mirvak::platform {

namespace {

UCaseMap* root_case_map() {
    // The root locale: no language-specific rules (no Turkish dotless i).
    static const std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* created = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
        return std::unique_ptr<UCaseMap, void (*)(UCaseMap*)>(U_SUCCESS(status) ? created : nullptr,
                                                              &ucasemap_close);
    }();
    return map.get();
}

}  // namespace

std::string to_lower(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    UCaseMap* map = root_case_map();
    if (map == nullptr || valid.empty()) {
        return valid;
    }
    // Lower-casing can lengthen text, so 10 bytes start with a buffer of 19. If that is still too
    // small, ICU reports the length it needs and the second attempt uses it.
    std::string lower(valid.size() + valid.size() / 2 + 4, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            ucasemap_utf8ToLower(map, lower.data(), static_cast<int32_t>(lower.size()),
                                 valid.data(), static_cast<int32_t>(valid.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            lower.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status)) {
            return valid;
        }
        lower.resize(static_cast<std::size_t>(length));
        return lower;
    }
    return valid;
}

}  // namespace mirvak::platform
