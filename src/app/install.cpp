/*
 * Copies the running executable into the install folder and hands over to that copy.
 * run_self_install blocks its caller while install_self runs as a coroutine on a temporary thread
 * pool, then reduces the result to relaunched or go on. The copy has to succeed before the
 * shortcut and the new process, which both point at it. Any failure other than that of creating
 * the pool lets the program continue from where it was started.
 */
#include "app/install.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/ascii.hpp"
#include "core/log.hpp"
#include "platform/child_process.hpp"
#include "platform/file.hpp"
#include "platform/install_dir.hpp"
#include "platform/known_folders.hpp"
#include "platform/path_text.hpp"
#include "platform/shortcut.hpp"

namespace mirvak::app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "mirvak_vpn_lib::app::install";

// A path's elements without the empty one that a trailing separator leaves.
std::vector<fs::path> elements(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const auto& part : path) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

// Written in place rather than renamed over, so that a running installed copy
// makes the copy fail instead of being replaced under it; a link at the name is
// refused rather than written through.
Result<void, IoError> copy_executable(const fs::path& source, const fs::path& folder,
                                      const fs::path& name) {
    auto in = platform::File::open_read(source);
    if (!in) {
        return fail(std::move(in).error());
    }
    auto into = platform::Folder::open(folder);
    if (!into) {
        return fail(std::move(into).error());
    }
    auto out = into->create(name, true);
    if (!out) {
        return fail(std::move(out).error());
    }
    if (auto copied = platform::copy_contents(*in, *out); !copied) {
        return copied;
    }
    // The result of close is passed on, so an error that shows up only when the file is closed
    // still counts as a failed copy.
    return out->close();
}

}  // namespace

bool is_inside_folder(const fs::path& path, const fs::path& folder) {
    const auto inner = elements(path);
    const auto outer = elements(folder);
    // An empty folder contains nothing, and a path with fewer components than the folder cannot be
    // inside it. Equal counts go on to the comparison, so a folder counts as inside itself.
    if (outer.empty() || outer.size() > inner.size()) {
        return false;
    }
    const bool has_root_name = folder.has_root_name();
    // For folder C:\A\mirvak-vpn and path C:\A\mirvak-vpn-old\x.exe, the elements "C:", "\" and
    // "A" match, then "mirvak-vpn" differs from "mirvak-vpn-old" and the answer is false.
    for (std::size_t i = 0; i < outer.size(); ++i) {
        const bool same = i == 0 && has_root_name
                              ? ascii_iequal(platform::path_text_lossy(inner[i]),
                                             platform::path_text_lossy(outer[i]))
                              : inner[i] == outer[i];
        if (!same) {
            return false;
        }
    }
    return true;
}

AppError copy_error(const fs::path& source, const fs::path& target, const IoError& error) {
    // The escaped bytes are the arrow in UTF-8, so the message does not depend on the encoding of
    // the source file.
    return AppError::platform(fmt::format("copy {} \xE2\x86\x92 {}: {}",
                                          platform::path_text_lossy(source),
                                          platform::path_text_lossy(target), error.display()));
}

// The coroutine keeps target by reference, so the caller must keep the path alive until the await
// finishes; install_self holds it in its own frame.
boost::asio::awaitable<Result<void>> create_desktop_shortcut(const fs::path& target) {
    auto desktop = platform::desktop_dir();
    if (!desktop) {
        co_return fail(AppError::platform("no desktop dir"));
    }
    if (!target.has_parent_path()) {
        co_return fail(AppError::platform("target has no parent"));
    }
    co_return co_await platform::create_shortcut(*desktop, SHORTCUT_NAME, target,
                                                 target.parent_path());
}

boost::asio::awaitable<Result<bool>> install_self() {
    auto folder = platform::install_dir();
    if (!folder) {
        co_return fail(std::move(folder).error());
    }
    auto exe = platform::current_exe();
    if (!exe) {
        co_return fail(std::move(exe).error());
    }
    // This check comes before anything is written. It also ends the chain of relaunches: the
    // started copy finds itself inside the folder and returns false.
    if (is_inside_folder(*exe, *folder)) {
        co_return false;
    }
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error) {
        co_return fail(AppError::io(IoError::from_error_code(error)));
    }
    auto again = platform::install_dir();
    if (!again) {
        co_return fail(std::move(again).error());
    }
    const fs::path target = *again / INSTALLED_EXE_NAME;
    if (auto copied = copy_executable(*exe, *again, INSTALLED_EXE_NAME); !copied) {
        co_return fail(copy_error(*exe, target, copied.error()));
    }
    // A missing shortcut is only a warning, because the installed copy can run without it.
    auto shortcut = co_await create_desktop_shortcut(target);
    if (!shortcut) {
        log::warn(kTarget, "install: shortcut creation failed: {}", shortcut.error().display());
    }
    auto started = platform::spawn_detached(target, {});
    // Started last, when copy_executable has already closed the file and the shortcut attempt is
    // over, since the caller ends this process on true.
    if (!started) {
        co_return fail(AppError::platform(
            fmt::format("relaunch installed exe: {}", started.error().display())));
    }
    co_return true;
}

SelfInstallOutcome run_self_install() {
    std::optional<boost::asio::thread_pool> runtime;
    try {
        // Creating the pool starts threads and can throw. The optional lets the pool be built
        // inside the try block and still be used after it.
        runtime.emplace();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot create the start-up runtime: %s\n", e.what());
        std::fflush(stderr);
        // _Exit runs no destructors or exit handlers and may leave streams unflushed, hence the
        // explicit flush before it.
        std::_Exit(101);
    }
    std::optional<Result<bool>> outcome;
    try {
        // get() blocks until the coroutine has finished, which keeps the captured reference to
        // outcome valid, and rethrows what the coroutine threw. Either the lambda or the catch
        // block fills outcome, so it can be dereferenced below.
        boost::asio::co_spawn(
            *runtime,
            [&outcome]() -> boost::asio::awaitable<void> { outcome = co_await install_self(); },
            boost::asio::use_future)
            .get();
    } catch (const std::exception& e) {
        outcome = Result<bool>(fail(AppError::other(e.what())));
    }
    runtime->join();
    runtime.reset();
    if (!*outcome) {
        std::fprintf(stderr, "self-install failed: %s\n", outcome->error().display().c_str());
        return SelfInstallOutcome::GoOn;
    }
    // The first star opens the optional, the second reads the bool in the Result; false means
    // already installed and gives GoOn, just as an error does.
    return **outcome ? SelfInstallOutcome::Relaunched : SelfInstallOutcome::GoOn;
}

}  // namespace mirvak::app
