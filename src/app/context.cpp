/*
 * Assembles the fixed values the shell starts from and places them in storage the caller owns. The
 * context refers to the icon and the asset table by pointer, so the table passed in must outlive
 * every copy of the context.
 */
#include "app/context.hpp"

#include "app/version.h"

namespace mirvak {

AppContext build_app_context(const AssetTable& assets) {
    WindowConfig main;
    main.label = "main";
    main.url = "/loader";
    main.title = "mirvak-vpn";
    main.width = 460;
    main.height = 560;
    main.resizable = false;
    main.decorations = false;
    main.transparent = true;
    main.shadow = false;

    // The version goes in twice, as three numbers for the package and as text for the
    // configuration, both taken from app/version.h.
    return AppContext{
        .package = {.name = "mirvak-vpn",
                    .version = {MIRVAK_VERSION_MAJOR, MIRVAK_VERSION_MINOR, MIRVAK_VERSION_PATCH},
                    .authors = "Mirvak Corp.",
                    .description = "Mirvak VPN desktop client",
                    .package_name = "mirvak-vpn"},
        .config = {.product_name = "mirvak-vpn",
                   .version = MIRVAK_VERSION_TEXT,
                   .identifier = "com.mirvak-vpn.app",
                   .windows = {std::move(main)}},
        .window_icon = &window_icon(),
        .assets = &assets,
        .capability = Capability::resolved(),
    };
}

std::optional<AppContext>& create_app_context(std::optional<AppContext>& place,
                                              const AssetTable& assets) {
    // emplace destroys a context already in the place, so references into the earlier one end
    // here.
    place.emplace(build_app_context(assets));
    return place;
}

}  // namespace mirvak
