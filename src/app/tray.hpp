#pragma once
// The tray facility as the setup step asks for it: an icon, a menu of items, and two
// callbacks that the shell runs on the main thread. The shell implements TrayHost.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "core/result.hpp"

namespace mirvak::app {

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

// A pointer event on the tray icon.
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    MouseButtonState state = MouseButtonState::Up;
};

// A menu item was chosen.
struct TrayMenuEvent {
    std::string id;
};

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;
};

struct TraySpec {
    WindowIcon icon{};
    std::vector<TrayMenuItem> menu;
    // The menu opens on a right click always, and on a left click too when set.
    bool menu_on_left_click = false;
    std::function<void(const TrayIconEvent&)> on_icon_event;
    std::function<void(const TrayMenuEvent&)> on_menu_event;
};

class TrayHost {
public:
    virtual ~TrayHost() = default;
    // The application's default window icon; null when the context has none.
    virtual const WindowIcon* default_window_icon() const = 0;
    // Shows the icon until the process ends; fails with the facility's text.
    virtual Result<void, std::string> build_tray(TraySpec spec) = 0;
};

}  // namespace mirvak::app
