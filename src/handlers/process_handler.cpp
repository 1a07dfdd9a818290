#include "handlers/process_handler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/async.hpp"
#include "core/runtime.hpp"
#include "handlers/default_logo.hpp"
#include "platform/crypto.hpp"
#include "platform/path_text.hpp"
#include "platform/png.hpp"
#include "platform/text_case.hpp"

namespace mirvak {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// How long a read of a file a page names may take before its command gives up.
constexpr std::chrono::seconds kOutsideReadLimit{10};

std::unordered_set<std::string> init_excluded_processes() {
    std::unordered_set<std::string> names;
    for (const char* name :
         {"svchost.exe", "system", "system idle process", "runtimebroker.exe", "dwm.exe",
          "taskmgr.exe", "services.exe", "lsass.exe", "wininit.exe", "csrss.exe", "dllhost.exe"}) {
        names.insert(name);
    }
    return names;
}

struct CachedList {
    std::vector<ProcessInfo> processes;
    Clock::time_point collected;  // when the collection ended
};

struct ProcessCache {
    AsyncLock lock{runtime::tasks().get_executor()};
    std::optional<CachedList> list;  // guarded by lock
};

ProcessCache& process_cache() {
    static ProcessCache cache;
    return cache;
}

constexpr auto kCacheSeconds = 2;  // whole seconds: a list younger than 3 s is reused

}  // namespace

const std::unordered_set<std::string> EXCLUDED_PROCESSES = init_excluded_processes();

nlohmann::ordered_json serialize_process_info(const ProcessInfo& info) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["name"] = info.name;
    json["logo"] = info.logo;
    return json;
}

std::optional<std::string> icon_pixels_to_base64_png(const platform::IconPixels& pixels) {
    constexpr std::size_t kSide = platform::kIconSide;
    constexpr std::size_t kRow = kSide * 4;
    std::vector<std::uint8_t> rgba(pixels.size());
    for (std::size_t row = 0; row < kSide; ++row) {
        const std::uint8_t* source = pixels.data() + row * kRow;
        std::uint8_t* target = rgba.data() + (kSide - 1 - row) * kRow;
        for (std::size_t x = 0; x < kRow; x += 4) {
            target[x] = source[x + 2];
            target[x + 1] = source[x + 1];
            target[x + 2] = source[x];
            target[x + 3] = source[x + 3];  // alpha as it comes; no mask applied
        }
    }
    const auto png = platform::png_encode_rgba(kSide, kSide, rgba);
    if (!png || png->empty()) {
        return std::nullopt;
    }
    return platform::base64_encode(*png);
}

std::optional<std::string> exe_icon_base64(const IconSource& source) {
    std::optional<std::string> path;
    if (const auto* text = std::get_if<std::string>(&source)) {
        path = *text;
    } else {
        path = platform::process_executable_path(std::get<std::uint32_t>(source));
    }
    if (!path) {
        return std::nullopt;
    }
    const auto pixels = platform::file_icon_pixels(*path);
    if (!pixels) {
        return std::nullopt;
    }
    return icon_pixels_to_base64_png(*pixels);
}

bool process_name_less(const ProcessInfo& a, const ProcessInfo& b) {
    // std::string compares as unsigned bytes (char_traits<char>::lt), prefixes first.
    return platform::to_lower(a.name) < platform::to_lower(b.name);
}

std::optional<ProcessInfo> process_info_for(std::uint32_t pid, std::string_view name) {
    if (EXCLUDED_PROCESSES.contains(platform::to_lower(name))) {
        return std::nullopt;
    }
    auto logo = exe_icon_base64(pid);
    return ProcessInfo{std::string(name), logo ? std::move(*logo) : std::string(DEFAULT_LOGO)};
}

std::vector<ProcessInfo> collect_processes(const std::vector<platform::ProcessEntry>& snapshot) {
    // Sorted as process_name_less orders them, each name lower-cased once.
    std::vector<std::pair<std::string, ProcessInfo>> keyed;
    keyed.reserve(snapshot.size());
    for (const auto& entry : snapshot) {
        if (auto info = process_info_for(entry.pid, entry.name)) {
            keyed.emplace_back(platform::to_lower(info->name), std::move(*info));
        }
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ProcessInfo> processes;
    processes.reserve(keyed.size());
    for (auto& [key, info] : keyed) {
        processes.push_back(std::move(info));
    }
    return processes;
}

std::vector<ProcessInfo> collect_processes() {
    return collect_processes(platform::list_processes());
}

asio::awaitable<Result<std::vector<ProcessInfo>, AppError>> get_processes() {
    auto& cache = process_cache();
    {
        auto guard = co_await cache.lock.lock();
        if (cache.list &&
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - cache.list->collected)
                    .count() <= kCacheSeconds) {
            co_return cache.list->processes;
        }
    }
    // Collected without the lock: requests that both find the list stale both collect.
    auto collected = co_await runtime::run_blocking([] { return collect_processes(); });
    if (!collected.ok()) {
        co_return fail(AppError::process(fmt::format("join: {}", collected.error())));
    }
    {
        auto guard = co_await cache.lock.lock();
        cache.list = CachedList{collected.value(), Clock::now()};
    }
    co_return std::move(collected).value();
}

asio::awaitable<Result<std::string, AppError>> get_logo_from_path(std::string path) {
    // The path may lie on a network share that hangs: even looking at it may
    // never end. So the whole read runs apart from the blocking pool, and the
    // command answers after a while whatever the read does.
    auto job = [path]() -> Result<std::optional<std::string>, std::string> {
        // Only regular files are read: opening a pipe waits for a writer for ever,
        // and a device or a folder holds no icon.
        if (!path.empty()) {
            std::error_code ec;
            const auto type = std::filesystem::status(platform::path_from_text(path), ec).type();
            if (type != std::filesystem::file_type::regular &&
                type != std::filesystem::file_type::not_found && !ec) {
                return fail(fmt::format("{} is not a regular file", path));
            }
        }
        return exe_icon_base64(path);
    };
    auto icon = co_await runtime::run_outside_read(std::move(job), kOutsideReadLimit);
    if (!icon.ok()) {
        if (icon.error() == runtime::kDidNotFinish) {
            co_return fail(AppError::process(fmt::format("{} could not be read within {} seconds",
                                                         path, kOutsideReadLimit.count())));
        }
        co_return fail(AppError::process(fmt::format("join: {}", icon.error())));
    }
    if (!icon->ok()) {
        co_return fail(AppError::process(std::move(*icon).error()));
    }
    co_return icon->value() ? std::move(*icon->value()) : std::string(DEFAULT_LOGO);
}

asio::awaitable<void> get_processes_command(Invocation invocation) {
    auto list = co_await get_processes();
    answer(invocation, std::move(list));
}

asio::awaitable<void> get_logo_from_path_command(Invocation invocation) {
    auto path = read_arg<std::string>(invocation, "path");
    if (!path.ok()) {
        invocation.reject(path.error());
        co_return;
    }
    std::string text = std::move(path).value();
    auto logo = co_await get_logo_from_path(std::move(text));
    answer(invocation, std::move(logo));
}

}  // namespace mirvak
