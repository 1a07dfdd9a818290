#pragma once
// The update check: the manifest of the program folder, sent scrambled to the
// service; the service's reply text comes back to the page unparsed.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "core/result.hpp"
#include "updater/manifest.hpp"
#include "updater/scan.hpp"
#include "updater/settings.hpp"

namespace mirvak::updater {

// POSTs the compact manifest, scrambled, to /bundles/check; the reply text, or
// "Unknown error" when its body cannot be read.
boost::asio::awaitable<Result<std::string, std::string>> send_check_request(
    const Manifest& manifest, const Settings& settings);

// The whole check: {"clientManifest": ..., "updateInfo": "<reply text>"}.
boost::asio::awaitable<Result<nlohmann::json, std::string>> run_update_check(
    const ExecutablePath& executable_path);

}  // namespace mirvak::updater
