/*
 * Turns the text of an IP literal into address bytes by descent with backtracking.
 * parse_ip_address runs one Parser over the text as IPv4 and then, from the start again, as IPv6;
 * either reading counts only if it used up the whole text. The IPv6 reader builds on the IPv4 one,
 * because its last 32 bits may be written in dotted form. The octet, group and IPv4 readers put
 * the cursor back on failure, so another form can be tried at the same place.
 */
#include "core/ip_address.hpp"

#include <optional>

namespace mirvak {

namespace {

// A cursor over the text; every reader restores the position when it fails.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    bool done() const { return at_ == text_.size(); }

    bool read_char(char c) {
        if (!done() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // A decimal number of 1 to 3 digits up to 255; "0" but no other leading zero.
    std::optional<std::uint8_t> read_octet() {
        const std::size_t start = at_;
        unsigned value = 0;
        std::size_t digits = 0;
        // Takes up to four digits, one more than allowed, so that "1234" fails as a whole instead
        // of yielding 123 with the 4 left over. The cap also keeps value at 9999 or less, so it
        // cannot overflow.
        while (!done() && digits < 4 && text_[at_] >= '0' && text_[at_] <= '9') {
            value = value * 10 + static_cast<unsigned>(text_[at_] - '0');
            ++at_;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text_[start] == '0')) {
            at_ = start;
            return std::nullopt;
        }
        return static_cast<std::uint8_t>(value);
    }

    // 1 to 4 hexadecimal digits (leading zeros allowed).
    std::optional<std::uint16_t> read_group() {
        const std::size_t start = at_;
        unsigned value = 0;
        std::size_t digits = 0;
        // A fifth digit is taken for the same reason as the fourth in read_octet: "12345" must
        // fail, not read as 1234.
        while (!done() && digits < 5) {
            const char c = text_[at_];
            int nibble;
            if (c >= '0' && c <= '9') {
                nibble = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                nibble = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                nibble = c - 'A' + 10;
            } else {
                break;
            }
            value = value * 16 + static_cast<unsigned>(nibble);
            ++at_;
            ++digits;
        }
        if (digits == 0 || digits > 4) {
            at_ = start;
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(value);
    }

    std::optional<Ipv4Address> read_ipv4() {
        const std::size_t start = at_;
        Ipv4Address address{};
        for (std::size_t i = 0; i < 4; ++i) {
            if (i > 0 && !read_char('.')) {
                at_ = start;
                return std::nullopt;
            }
            const auto octet = read_octet();
            if (!octet) {
                at_ = start;
                return std::nullopt;
            }
            address[i] = *octet;
        }
        return address;
    }

    struct Groups {
        std::size_t count = 0;
        bool ended_with_ipv4 = false;
    };

    // Up to `limit` groups separated by ':'; an IPv4 tail counts as two groups.
    Groups read_groups(std::uint16_t* groups, std::size_t limit) {
        Groups read;
        for (std::size_t i = 0; i < limit; ++i) {
            const std::size_t before = at_;
            if (i > 0 && !read_char(':')) {
                return read;
            }
            if (i + 1 < limit) {
                if (const auto v4 = read_ipv4()) {
                    groups[i] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
                    groups[i + 1] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
                    read.count = i + 2;
                    read.ended_with_ipv4 = true;
                    return read;
                }
            }
            const auto group = read_group();
            if (!group) {
                at_ = before;  // give the separator back: it may start a "::"
                return read;
            }
            groups[i] = *group;
            read.count = i + 1;
        }
        return read;
    }

    // Fills head from the left; if that gives fewer than eight groups, a "::" is required and the
    // tail is placed at the right end. The zeros between come from head's initial value. For
    // "1::2:3" the counts are 1 and 2, so the tail lands in head[6] and head[7].
    std::optional<Ipv6Address> read_ipv6() {
        std::uint16_t head[8] = {};
        const Groups first = read_groups(head, 8);
        if (first.count < 8) {
            // A "::" stands for at least one zero group; nothing but a tail may follow it.
            if (first.ended_with_ipv4 || !read_char(':') || !read_char(':')) {
                return std::nullopt;
            }
            std::uint16_t tail[7] = {};
            // One group is kept back for the "::", so after seven head groups the limit is 0:
            // "1:2:3:4:5:6:7::" parses, but no group may follow it.
            const Groups second = read_groups(tail, 8 - (first.count + 1));
            for (std::size_t i = 0; i < second.count; ++i) {
                head[8 - second.count + i] = tail[i];
            }
        }
        Ipv6Address address{};
        for (std::size_t i = 0; i < 8; ++i) {
            address[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
            address[2 * i + 1] = static_cast<std::uint8_t>(head[i]);
        }
        return address;
    }

    void reset() { at_ = 0; }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

Result<IpAddress, std::string> parse_ip_address(std::string_view text) {
    Parser parser(text);
    if (const auto v4 = parser.read_ipv4(); v4 && parser.done()) {
        return IpAddress(*v4);
    }
    parser.reset();
    if (const auto v6 = parser.read_ipv6(); v6 && parser.done()) {
        return IpAddress(*v6);
    }
    return fail(std::string("invalid IP address syntax"));
}

}  // namespace mirvak
