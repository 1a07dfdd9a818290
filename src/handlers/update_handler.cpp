#include "handlers/update_handler.hpp"

#include "platform/known_folders.hpp"
#include "updater/check.hpp"
#include "updater/update.hpp"

namespace mirvak {

namespace {

Result<std::filesystem::path, std::string> running_executable() {
    auto path = platform::current_exe();
    if (!path) {
        const ErrorCause* cause = path.error().cause();
        return fail(cause != nullptr ? cause->display() : path.error().display());
    }
    return std::move(path).value();
}

}  // namespace

boost::asio::awaitable<void> check_updates_command(Invocation invocation) {
    const updater::ExecutablePath executable_path = &running_executable;
    auto result = co_await updater::run_update_check(executable_path);
    if (result) {
        invocation.resolve(std::move(result).value());
    } else {
        invocation.reject(nlohmann::json(std::move(result).error()));
    }
}

boost::asio::awaitable<void> get_update_command(Invocation invocation) {
    auto manifest = read_arg<nlohmann::json>(invocation, "manifest");
    if (!manifest) {
        invocation.reject(nlohmann::json(std::move(manifest).error()));
        co_return;
    }
    const updater::ExecutablePath executable_path = &running_executable;
    auto result = co_await updater::run_update(*invocation.app, *manifest, executable_path);
    if (!result) {
        invocation.reject(nlohmann::json(std::move(result).error()));
    } else if (*result == updater::Finish::Done) {
        invocation.resolve(true);
    }
}

}  // namespace mirvak
