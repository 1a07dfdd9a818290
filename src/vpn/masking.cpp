/*
 * Picks the credentials out of a proxy protocol, shortens them to masks and puts the masks into a
 * configuration's text for the log. config_for_log lays the text out first, then derives a mask
 * for each secret and swaps it in. The functions share no state and work on copies, so the
 * caller's configuration and secrets stay as they were.
 */
#include "vpn/masking.hpp"

#include <nlohmann/json.hpp>

#include "core/utf8.hpp"

namespace mirvak::vpn {

namespace {

// Byte offsets where each character begins, and the end.
std::vector<std::size_t> character_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are skipped: "é1" (C3 A9 31) gives
        // 0, 2 and the end 3.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            starts.push_back(i);
        }
    }
    starts.push_back(text.size());
    return starts;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // An empty search text would match without moving forward, so the loop below would not end.
    if (from.empty()) {
        return text;
    }
    std::string out;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(from, at)) != std::string::npos;
         at = found + from.size()) {
        out.append(text, at, found - at);
        out.append(to);
    }
    out.append(text, at);
    return out;
}

// The secret as a JSON writer puts it inside a string.
std::string json_escaped(std::string_view secret) {
    try {
        // dump() adds the outer quotes, cut off again below, and throws on invalid UTF-8; the
        // plain secret then serves.
        const std::string quoted = nlohmann::json(std::string(secret)).dump();
        return quoted.substr(1, quoted.size() - 2);
    } catch (const nlohmann::json::exception&) {
        return std::string(secret);
    }
}

}  // namespace

std::vector<std::string> connection_secrets(const ProxyProtocol& protocol) {
    if (const auto* vless = protocol.vless()) {
        return {vless->uuid};
    }
    const auto* hysteria2 = protocol.hysteria2();
    std::vector<std::string> secrets{hysteria2->password};
    if (hysteria2->obfs_password) {
        secrets.push_back(*hysteria2->obfs_password);
    }
    return secrets;
}

std::string mask_secret(std::string_view secret) {
    const auto starts = character_starts(secret);
    const std::size_t count = starts.size() - 1;
    // With eight or fewer characters the two ends would show everything. "abcdefghijkl" has 12, so
    // starts[4] and starts[8] give "abcd…ijkl".
    if (count < 9) {
        return std::string(count, '*');
    }
    return std::string(secret.substr(0, starts[4])) + "\u2026" +
           std::string(secret.substr(starts[count - 4]));
}

std::vector<std::string> mask_secrets(const std::vector<std::string>& secrets) {
    std::vector<std::string> masks;
    masks.reserve(secrets.size());
    for (const auto& secret : secrets) {
        masks.push_back(mask_secret(secret));
    }
    return masks;
}

std::string config_for_log(std::string_view config, const std::vector<std::string>& secrets) {
    std::string text(config);
    try {
        // nlohmann::json keeps object members sorted by name.
        text = nlohmann::json::parse(config).dump(2);
    } catch (const nlohmann::json::exception&) {
        text = std::string(config);
    }
    for (const auto& secret : secrets) {
        // A secret of spaces would otherwise replace spaces throughout the text.
        if (is_blank(secret)) {
            continue;
        }
        const std::string mask = mask_secret(secret);
        text = replace_all(std::move(text), secret, mask);
        // A secret with a quote or backslash stands in the JSON text in escaped form, which the
        // plain pass misses.
        const std::string escaped = json_escaped(secret);
        if (escaped != secret) {
            text = replace_all(std::move(text), escaped, mask);
        }
    }
    return text;
}

}  // namespace mirvak::vpn
