#include "lib.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "app/context.hpp"
#include "core/log.hpp"
#include "handlers/dispatcher.hpp"
#include "platform/env.hpp"
#include "platform/known_folders.hpp"
#include "shell/app.hpp"

namespace mirvak {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Nothing of the program runs at exit: no destructors, no handlers.
    ::_exit(code);
}

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    end_process(101);
}

// The per-user data folder of the identifier: web profile and the pages' stores.
// On Linux both the roaming and the local data live in the XDG data home.
std::filesystem::path app_data_dir(const std::string& identifier) {
    auto base = platform::local_app_data();
    if (!base.ok()) {
        fatal("failed to build the application shell: " + base.error().display());
    }
    return *base / identifier;
}

bool automation_requested() {
    const auto args = platform::command_line();
    return std::any_of(args.begin() + std::min<std::size_t>(1, args.size()), args.end(),
                       [](const auto& arg) { return arg && *arg == "--automation"; });
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
std::optional<AppContext> build_context() {
    struct Job {
        std::optional<AppContext> context;
        std::string error;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            auto* j = static_cast<Job*>(data);
            try {
                create_app_context(j->context, embedded_assets());
            } catch (const std::exception& e) {
                j->context.reset();
                j->error = e.what();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (started != 0) {
        fatal("unable to create thread with 8MiB stack");
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "failed to create the application context: %s\n", job.error.c_str());
        end_process(101);
    }
    return std::move(job.context);
}

}  // namespace

void run_app() {
    // A temporary runtime carries the self-install step, which arrives with the
    // desktop integration; it is shut down before anything else starts.
    try {
        boost::asio::thread_pool temporary;
        temporary.join();
    } catch (const std::exception& e) {
        fatal(std::string("failed to start the temporary runtime: ") + e.what());
    }

    // The shell's facilities, in the order they start: the single-instance
    // guard and the file log join them with the desktop integration; dialogs,
    // the store and link opening are built into the shell.
    shell::ShellOptions options;
    options.automation = automation_requested();
    options.invoke = [](Invocation& invocation) { return invoke_handler(invocation); };
    options.setup = [](shell::App&) -> Result<void, AppError> { return {}; };

    static std::optional<AppContext> context = build_context();
    options.data_dir = app_data_dir(context->config.identifier);

    auto app = shell::App::build(*context, std::move(options));
    if (!app.ok()) {
        fatal("failed to build the application shell: " + app.error());
    }
    const int code = (*app)->run();
    end_process(code);
}

}  // namespace mirvak
