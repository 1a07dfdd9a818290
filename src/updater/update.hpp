#pragma once
// The update download: the page's manifest goes to the service, its scrambled
// answer lists the files to fetch; they are sized, downloaded, and a new
// executable replaces the running one.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "updater/replace.hpp"
#include "updater/scan.hpp"

namespace mirvak::updater {

// Done: answer the page with true. Restarting: the process is ending; no answer.
boost::asio::awaitable<Result<Finish, std::string>> run_update(
    AppHandle& app, const nlohmann::json& manifest, const ExecutablePath& executable_path);

}  // namespace mirvak::updater
