#include "lib.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "app/bootstrap.hpp"
#include "app/context.hpp"
#include "app/file_log.hpp"
#include "app/install.hpp"
#include "core/log.hpp"
#include "handlers/dispatcher.hpp"
#include "platform/env.hpp"
#include "platform/failure_box.hpp"
#include "platform/known_folders.hpp"
#include "platform/path_text.hpp"
#include "platform/thread.hpp"
#include "shell/app.hpp"
#include "shell/single_instance.hpp"

namespace mirvak {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Nothing of the program runs at exit: no destructors, no handlers.
    std::_Exit(code);
}

// Start-up failures go to standard error and, where nobody sees that, to a box too.
[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    platform::show_failure_box("mirvak-vpn", message);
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

// The command line as the guard hands it over; what is not valid Unicode is replaced.
std::vector<std::string> arguments() {
    std::vector<std::string> args;
    for (const auto& arg : platform::command_line()) {
        args.push_back(arg.value_or("\xEF\xBF\xBD"));
    }
    return args;
}

std::string current_folder() {
    std::error_code error;
    return platform::path_text_lossy(std::filesystem::current_path(error));
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
std::optional<AppContext> build_context() {
    std::optional<AppContext> context;
    std::string error;
    const bool started = platform::run_on_thread_and_wait(kContextStack, [&] {
        try {
            create_app_context(context, embedded_assets());
        } catch (const std::exception& e) {
            context.reset();
            error = e.what();
        }
    });
    if (!started) {
        fatal("unable to create thread with 8MiB stack");
    }
    if (!context) {
        fatal("failed to create the application context: " + error);
    }
    return context;
}

}  // namespace

void run_app() {
    // The self-install step first, on a runtime of its own that is shut down before
    // anything else starts; when it started the installed copy, this process ends.
    if (app::run_self_install() == app::SelfInstallOutcome::Relaunched) {
        end_process(0);
    }
    const std::string log_name = log::log_file_name(std::chrono::system_clock::now());

    // The shell's facilities, in the order they start: the single-instance guard,
    // then the file log; dialogs, the store and link opening are built into the shell.
    shell::ShellOptions options;
    options.automation = automation_requested();
    options.invoke = [](Invocation& invocation) { return invoke_handler(invocation); };
    options.setup = [](shell::App& app) -> Result<void, AppError> {
        return app::setup_app(app.shared_from_this(), app);
    };

    static std::optional<AppContext> context = build_context();
    const std::string& identifier = context->config.identifier;
    options.data_dir = app_data_dir(identifier);

    // A second start hands over to the running one and ends before it logs or
    // shows anything.
    static std::unique_ptr<shell::SingleInstance> guard;
    if (shell::SingleInstance::acquire(identifier, options.data_dir, arguments(), current_folder(),
                                       guard) == shell::SingleInstance::Outcome::HandedOver) {
        end_process(0);
    }

    auto log_folder = log::program_log_folder(identifier);
    if (!log_folder) {
        fatal("failed to start the program log: " + log_folder.error().display());
    }
    auto log_file = log::FileSink::open(*log_folder, log_name);
    if (!log_file) {
        fatal("failed to start the program log: " + log_file.error().display());
    }
    log::add_sink(*log_file);

    auto app = shell::App::build(*context, std::move(options));
    if (!app.ok()) {
        fatal("failed to build the application shell: " + app.error());
    }
    if (guard) {
        std::weak_ptr<shell::App> weak = *app;
        guard->listen([weak](std::vector<std::string> args, std::string cwd) {
            if (auto running = weak.lock()) {
                app::on_second_instance(*running, args, cwd);
            }
        });
    }
    const int code = (*app)->run();
    end_process(code);
}

}  // namespace mirvak
