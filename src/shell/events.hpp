#pragma once
// Who listens to which event: each listener lives in one window (where its
// handler runs) and targets either every emit of its event or only the emits
// aimed at one window label.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvak::shell {

struct Listener {
    std::uint64_t id;                   // the event id the page got back
    std::string event;                  // event name
    std::string window;                 // label of the window whose handler runs
    std::uint64_t handler;              // the page's callback id
    std::optional<std::string> target;  // only emits to this label; nothing: any emit
};

class EventRegistry {
public:
    std::uint64_t listen(std::string event, std::string window, std::uint64_t handler,
                         std::optional<std::string> target);
    void unlisten(std::uint64_t id);
    // Forgets the listeners whose handlers run in the window (its page is gone).
    void drop_window(std::string_view window);

    // Who receives an emit: every listener of the event for a global emit;
    // for an emit to a label, those targeting the label and the untargeted
    // ones of that window.
    std::vector<Listener> receivers(std::string_view event,
                                    const std::optional<std::string>& to_label) const;
    // Whether anyone targets this label with this event.
    bool has_targeted(std::string_view event, std::string_view label) const;

private:
    mutable std::mutex mutex_;
    std::vector<Listener> listeners_;
    std::uint64_t next_id_ = 1;
};

}  // namespace mirvak::shell
