/*
 * Runs the updater for the page and turns its outcome into an answer. Both commands give the
 * updater a function that finds the running executable, await it inside a try block and keep the
 * outcome in an optional, so that returned errors and thrown exceptions leave by the same
 * rejection path.
 */
#include "handlers/update_handler.hpp"

#include "core/runtime.hpp"
#include "platform/known_folders.hpp"
#include "updater/check.hpp"
#include "updater/update.hpp"

namespace mirvak {

namespace {

// Reports the underlying cause when the error has one, otherwise the error's own text, since the
// updater takes a plain string and not an error object.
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
    // Passed as a function and not as a path, so a failed lookup reaches the updater as a Result
    // of its own call.
    const updater::ExecutablePath executable_path = &running_executable;
    // Filled either by the try block or by its handler, so it holds a value by the time it is
    // dereferenced below.
    std::optional<Result<nlohmann::json, std::string>> result;
    try {
        result = co_await updater::run_update_check(executable_path);
    } catch (...) {
        // The page waits on this answer: whatever went wrong, it gets one.
        result = fail(runtime::describe(std::current_exception()));
    }
    // The star opens the optional; the condition then asks whether the Result inside it succeeded.
    if (*result) {
        invocation.resolve(std::move(*result).value());
    } else {
        invocation.reject(nlohmann::json(std::move(*result).error()));
    }
}

boost::asio::awaitable<void> get_update_command(Invocation invocation) {
    auto manifest = read_arg<nlohmann::json>(invocation, "manifest");
    if (!manifest) {
        invocation.reject(nlohmann::json(std::move(manifest).error()));
        co_return;
    }
    // Tested before the await below, which dereferences the app.
    if (!invocation.app) {
        invocation.reject(nlohmann::json("the application is not available"));
        co_return;
    }
    const updater::ExecutablePath executable_path = &running_executable;
    std::optional<Result<updater::Finish, std::string>> result;
    try {
        // The manifest stays in this coroutine's frame until the updater finishes.
        result = co_await updater::run_update(*invocation.app, *manifest, executable_path);
    } catch (...) {
        // An exception becomes an ordinary failure text here, so the page is rejected just as for
        // an error the updater returned.
        result = fail(runtime::describe(std::current_exception()));
    }
    if (!*result) {
        // The first star opens the optional and the second, in the next condition, the Result.
        // Failure is therefore ruled out before the finish value is read.
        invocation.reject(nlohmann::json(std::move(*result).error()));
    } else if (**result == updater::Finish::Done) {
        invocation.resolve(true);
    }
    // Restarting: the process is ending and the page gets no answer.
}

}  // namespace mirvak
