#pragma once
// The download pass of an update: every listed file, one after the other, into
// the program folder (the new executable into a temporary file), with an
// "update-progress" event per chunk written.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "platform/https_client.hpp"
#include "updater/file_list.hpp"
#include "updater/replace.hpp"

namespace mirvak::updater {

// downloaded / total x 100 as a JSON number; null when not finite (total 0).
nlohmann::json progress_value(std::uint64_t downloaded, std::uint64_t total);

// Returns the new executable's download when the list held one.
boost::asio::awaitable<Result<std::optional<PendingExecutable>, std::string>> download_files(
    platform::HttpsClient& client, const nlohmann::json& list, std::uint64_t total,
    const std::filesystem::path& executable, AppHandle& app);

}  // namespace mirvak::updater
