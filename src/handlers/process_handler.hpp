#pragma once
// The running-program list and the icons of executables, for the program pickers.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"
#include "handlers/invocation.hpp"
#include "platform/icon.hpp"
#include "platform/process_list.hpp"

namespace mirvak {

// One running program as the pages see it.
struct ProcessInfo {
    std::string name;  // the executable's file name as the system reports it
    std::string logo;  // base64 PNG of its 32 x 32 icon, or DEFAULT_LOGO

    friend bool operator==(const ProcessInfo&, const ProcessInfo&) = default;
};

// {"name", "logo"}, in that order on the wire.
nlohmann::ordered_json serialize_process_info(const ProcessInfo& info);
inline void to_json(nlohmann::ordered_json& json, const ProcessInfo& info) {
    json = serialize_process_info(info);
}

// Where an icon comes from: a file path or a process id.
using IconSource = std::variant<std::string, std::uint32_t>;

// Lower-case names of system processes that the list leaves out.
extern const std::unordered_set<std::string> EXCLUDED_PROCESSES;

// The 32 x 32 icon as a base64 PNG; nothing on any failure.
std::optional<std::string> exe_icon_base64(const IconSource& source);

// The bitmap rows (bottom first, blue-green-red-alpha) as a top-first RGBA PNG in base64.
std::optional<std::string> icon_pixels_to_base64_png(const platform::IconPixels& pixels);

// Case-insensitive order: full Unicode lower-casing, then bytes; a prefix sorts first.
bool process_name_less(const ProcessInfo& a, const ProcessInfo& b);

// Nothing for an excluded name; otherwise the name as reported with the process's logo.
std::optional<ProcessInfo> process_info_for(std::uint32_t pid, std::string_view name);

// One entry per listed process, sorted stably by name (blocking).
std::vector<ProcessInfo> collect_processes(const std::vector<platform::ProcessEntry>& snapshot);
std::vector<ProcessInfo> collect_processes();

// The list, reused for 3 seconds after each collection.
boost::asio::awaitable<Result<std::vector<ProcessInfo>, AppError>> get_processes();

// The icon of the file at the path, or DEFAULT_LOGO.
boost::asio::awaitable<Result<std::string, AppError>> get_logo_from_path(std::string path);

// The page commands.
boost::asio::awaitable<void> get_processes_command(Invocation invocation);
boost::asio::awaitable<void> get_logo_from_path_command(Invocation invocation);

}  // namespace mirvak
