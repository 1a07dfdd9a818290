#pragma once
// The updater's settings. Release values are compiled in from the build's
// configuration; environment variables override them for tests and local runs:
//   MIRVAK_UPDATE_KEY            the scrambling key, 64 hexadecimal digits
//   MIRVAK_UPDATE_CONF_HOST      host (and port) serving /mrvk/conf.json
//   MIRVAK_UPDATE_SERVICE_LABEL  first DNS label of the update service's host
//   MIRVAK_UPDATE_EXTRA_CA       PEM file of a further trusted CA (test builds only)

#include <optional>
#include <string>
#include <string_view>

namespace mirvak::updater {

struct Settings {
    std::string key_hex;
    std::string conf_host;
    std::string service_label;
    std::optional<std::string> extra_ca_file;
};

// Read afresh on every call, so a test can change the environment between calls.
Settings settings();

// "https://<conf host>/mrvk/conf.json"
std::string conf_json_url(const Settings& settings);

// "https://" + label + "." + base domain + path, joined as they are.
std::string service_url(const Settings& settings, std::string_view base_domain,
                        std::string_view path);

}  // namespace mirvak::updater
