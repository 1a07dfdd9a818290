/*
 * Makes the temporary home of a downloaded executable and later puts that download in the running
 * program's place. create_executable_temp hands out a path together with an open file; after the
 * download has filled it, replace_and_restart checks the signer, replaces the executable, arranges
 * the new start and only then asks the app to exit. Each of these steps runs only if the one
 * before it succeeded.
 */
#include "updater/replace.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <random>

#include "platform/code_signature.hpp"
#include "platform/file.hpp"
#include "platform/known_folders.hpp"
#include "platform/self_update.hpp"
#include "updater/console.hpp"

namespace mirvak::updater {

namespace fs = std::filesystem;

namespace {

std::string random_suffix() {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // Both bounds are inclusive, hence the minus one: the 62 characters have indexes 0 to 61.
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string out;
    for (int i = 0; i < 6; ++i) {
        out += kAlphabet[pick(generator)];
    }
    return out;
}

}  // namespace

Result<PendingExecutable, std::string> create_executable_temp() {
    auto temp = platform::temp_dir();
    if (!temp) {
        // The underlying cause is preferred for the message; without one, the error's own text is
        // used.
        const ErrorCause* cause = temp.error().cause();
        return fail("Failed to create temp file: " +
                    (cause != nullptr ? cause->display() : temp.error().display()));
    }
    auto base = platform::Folder::open(*temp);
    if (!base) {
        return fail("Failed to create temp file: " + base.error().display());
    }
    std::optional<IoError> last;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path name = ".tmp" + random_suffix();
        // Made new (a taken name is drawn again) and owner-only: nobody else can
        // put, rename or replace anything in it.
        auto folder = base->create_folder(name, true);
        if (!folder) {
            std::error_code ignored;
            // Only a failure with the name present counts as a clash and earns another draw.
            // Anything else, such as a folder that cannot be written to, would fail again under a
            // new name and ends the search at once.
            if (fs::exists(*temp / name, ignored)) {
                last = std::move(folder).error();
                continue;
            }
            return fail("Failed to create temp file: " + folder.error().display());
        }
        auto file = folder->create_new(kExecutableName, true);
        if (!file) {
            return fail("Failed to create temp file: " + file.error().display());
        }
        // Copies of the result share this one open file through the pointer, so closing it through
        // one copy closes it for all.
        return PendingExecutable{folder->path() / kExecutableName,
                                 std::make_shared<platform::File>(std::move(*file))};
    }
    // Reached only after 100 clashes, each of which stored its error, so last holds a value here.
    return fail("Failed to create temp file: " + last->display());
}

Result<Finish, std::string> replace_and_restart(const std::optional<PendingExecutable>& pending,
                                                const fs::path& executable, AppHandle& app) {
    if (!pending) {
        return Finish::Done;
    }
    // The check and the replacement below both take the same open file, not just its path, so the
    // order and the shared handle belong together.
    if (auto verified = platform::verify_same_signer(*pending->file, pending->path, executable);
        !verified) {
        (void)pending->file->close();
        (void)platform::remove_file(pending->path);
        std::error_code ignored;
        // Removes the folder only if it is empty, so the file has to go first. A failure here is
        // ignored: the refusal is what the caller must hear.
        fs::remove(pending->path.parent_path(), ignored);
        return fail(fmt::format("The downloaded executable was refused: {}", verified.error()));
    }
    print_line("Replacing executable with temp file...\n");
    if (auto replaced = platform::replace_executable(executable, *pending->file); !replaced) {
        return fail("Failed to replace executable: " + replaced.error().display());
    }
    print_line("Restarting application...\n");
    if (auto started = platform::start_after_exit(executable); !started) {
        return fail("Failed to restart application: " + started.error().display());
    }
    // Pushes out what stdout still buffers before the exit is requested.
    std::fflush(stdout);
    app.exit(0);
    return Finish::Restarting;
}

}  // namespace mirvak::updater
