/*
 * Gathers the updater's settings and builds addresses from them. For each of the three plain
 * values an environment variable wins over the compiled-in default, which the build may define
 * before this point.
 */
#include "updater/settings.hpp"

#include "platform/env.hpp"

#ifndef MIRVAK_UPDATE_KEY_DEFAULT
#define MIRVAK_UPDATE_KEY_DEFAULT ""
#endif
#ifndef MIRVAK_UPDATE_CONF_HOST_DEFAULT
#define MIRVAK_UPDATE_CONF_HOST_DEFAULT ""
#endif
#ifndef MIRVAK_UPDATE_SERVICE_LABEL_DEFAULT
#define MIRVAK_UPDATE_SERVICE_LABEL_DEFAULT ""
#endif

namespace mirvak::updater {

Settings settings() {
    Settings s;
    s.key_hex = platform::env_unicode("MIRVAK_UPDATE_KEY").value_or(MIRVAK_UPDATE_KEY_DEFAULT);
    s.conf_host =
        platform::env_unicode("MIRVAK_UPDATE_CONF_HOST").value_or(MIRVAK_UPDATE_CONF_HOST_DEFAULT);
    s.service_label = platform::env_unicode("MIRVAK_UPDATE_SERVICE_LABEL")
                          .value_or(MIRVAK_UPDATE_SERVICE_LABEL_DEFAULT);
#ifdef MIRVAK_UPDATE_ALLOW_EXTRA_CA
    // Without the build switch the variable is not even read, and the optional stays empty.
    s.extra_ca_file = platform::env_unicode("MIRVAK_UPDATE_EXTRA_CA");
#endif
    return s;
}

std::string conf_json_url(const Settings& settings) {
    return "https://" + settings.conf_host + "/mrvk/conf.json";
}

// Only the dot between label and domain is added, so the path must bring its own leading slash.
std::string service_url(const Settings& settings, std::string_view base_domain,
                        std::string_view path) {
    std::string url = "https://";
    url += settings.service_label;
    url += '.';
    url += base_domain;
    url += path;
    return url;
}

}  // namespace mirvak::updater
