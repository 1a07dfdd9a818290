/*
 * Keeps the listeners of page events in one list, in the order they were added, and picks out
 * those that an emit should reach. One mutex guards both the list and the id counter, and each
 * method holds it for its whole body.
 */
#include "shell/events.hpp"

#include <algorithm>

namespace mirvak::shell {

std::uint64_t EventRegistry::listen(std::string event, std::string window, std::uint64_t handler,
                                    std::optional<std::string> target) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    listeners_.push_back({id, std::move(event), std::move(window), handler, std::move(target)});
    return id;
}

void EventRegistry::unlisten(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == id; });
}

void EventRegistry::drop_window(std::string_view window) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.window == window; });
}

std::vector<Listener> EventRegistry::receivers(std::string_view event,
                                               const std::optional<std::string>& to_label) const {
    std::lock_guard lock(mutex_);
    // Copies are returned, so the caller can run handlers without the lock; a listener removed
    // meanwhile may still be in the result.
    std::vector<Listener> out;
    for (const auto& l : listeners_) {
        if (l.event != event) {
            continue;
        }
        // For an emit to "a", a listener living in "a" but targeting "b" is left out, while one
        // living in "b" and targeting "a" gets it.
        if (!to_label || (l.target ? *l.target == *to_label : l.window == *to_label)) {
            out.push_back(l);
        }
    }
    return out;
}

bool EventRegistry::has_targeted(std::string_view event, std::string_view label) const {
    std::lock_guard lock(mutex_);
    return std::any_of(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
        return l.event == event && l.target && *l.target == label;
    });
}

}  // namespace mirvak::shell
