#pragma once
// The capability that grants the pages the shell's module commands: one
// resolved table of allowed "plugin:<module>|<command>" names, each allowed for
// the same five page labels and for pages of the program's own origin only.

#include <array>
#include <span>
#include <string_view>

namespace mirvak {

inline constexpr std::array<std::string_view, 5> kPageLabels = {
    "main", "help", "message", "whitelist-programs-choose", "blacklist-programs-choose"};

class Capability {
public:
    // The table resolved from the module default sets and the extra window and
    // web-view permissions the pages need.
    static Capability resolved();

    // Whether a page window with this label may invoke this module command.
    bool allows(std::string_view command, std::string_view window_label) const;

    // Every allowed command name, sorted.
    std::span<const std::string_view> commands() const { return commands_; }
    std::span<const std::string_view> labels() const { return labels_; }

private:
    Capability(std::span<const std::string_view> commands, std::span<const std::string_view> labels)
        : commands_(commands), labels_(labels) {}
    std::span<const std::string_view> commands_;
    std::span<const std::string_view> labels_;
};

}  // namespace mirvak
