#include "app/context.hpp"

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

    return AppContext{
        .package = {.name = "mirvak-vpn",
                    .version = {0, 1, 0},
                    .authors = "Mirvak Corp.",
                    .description = "Mirvak VPN desktop client",
                    .package_name = "mirvak-vpn"},
        .config = {.product_name = "mirvak-vpn",
                   .version = "0.1.0",
                   .identifier = "com.mirvak-vpn.app",
                   .windows = {std::move(main)}},
        .window_icon = &window_icon(),
        .assets = &assets,
        .capability = Capability::resolved(),
    };
}

std::optional<AppContext>& create_app_context(std::optional<AppContext>& place,
                                              const AssetTable& assets) {
    place.emplace(build_app_context(assets));
    return place;
}

}  // namespace mirvak
