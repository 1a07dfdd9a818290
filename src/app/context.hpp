#pragma once
// The application context: the compiled-in description the shell starts from
// (package, identifier, the window opened at start, the window icon, the
// embedded pages and the capability). Values only; built once, never changed.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/asset_table.hpp"
#include "app/capability.hpp"

namespace mirvak {

struct SemanticVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// How a window is created; sizes and positions in logical pixels.
struct WindowConfig {
    std::string label;
    std::string url;  // a path of the embedded pages
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> x;
    std::optional<double> y;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool visible = true;
    bool focus = true;
    bool skip_taskbar = false;
    std::optional<std::string> parent;  // label of the owner window
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;  // created when the event loop starts
};

inline constexpr std::size_t kWindowIconSide = 32;
using WindowIcon = std::array<std::uint8_t, kWindowIconSide * kWindowIconSide * 4>;  // RGBA rows

struct AppContext {
    PackageInfo package;
    AppConfig config;
    const WindowIcon* window_icon;
    const AssetTable* assets;
    Capability capability;
};

// The program's context around the given embedded pages.
AppContext build_app_context(const AssetTable& assets);

// Fills the place with build_app_context(assets) and gives the same place back.
std::optional<AppContext>& create_app_context(std::optional<AppContext>& place,
                                              const AssetTable& assets);

// The 32 x 32 mark shown by every window and the tray.
const WindowIcon& window_icon();

}  // namespace mirvak
