#include <gio/gio.h>

#include "shell/app.hpp"

namespace mirvak::shell {

Result<void, std::string> open_link(std::string_view address) {
    if (!openable_link(address)) {
        return fail("refused to open " + std::string(address) +
                    ": only http(s), mailto and tel addresses are opened");
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(std::string(address).c_str(), nullptr, &error)) {
        std::string text = "open " + std::string(address) + ": " + error->message;
        g_error_free(error);
        return fail(std::move(text));
    }
    return {};
}

}  // namespace mirvak::shell
