#include "updater/replace.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <random>

#include "platform/code_signature.hpp"
#include "platform/file.hpp"
#include "platform/known_folders.hpp"
#include "platform/self_update.hpp"

namespace mirvak::updater {

namespace fs = std::filesystem;

namespace {

void print_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string random_suffix() {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string out;
    for (int i = 0; i < 6; ++i)
        out += kAlphabet[pick(generator)];
    return out;
}

}  // namespace

Result<fs::path, std::string> executable_temp_target() {
    auto folder = platform::temp_dir();
    if (!folder) {
        const ErrorCause* cause = folder.error().cause();
        return fail("Failed to create temp file: " +
                    (cause != nullptr ? cause->display() : folder.error().display()));
    }
    std::optional<IoError> last;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = *folder / (".tmp" + random_suffix());
        auto created = platform::File::create_new(candidate, true);
        if (!created) {
            std::error_code ignored;
            if (fs::exists(candidate, ignored)) {
                last = std::move(created).error();
                continue;  // a taken name is drawn again
            }
            return fail("Failed to create temp file: " + created.error().display());
        }
        (void)created->close();
        (void)platform::remove_file(
            candidate);  // only the path is kept; the download makes it anew
        return candidate;
    }
    return fail("Failed to create temp file: " + last->display());
}

Result<Finish, std::string> replace_and_restart(const std::optional<fs::path>& pending,
                                                const fs::path& executable, AppHandle& app) {
    if (!pending)
        return Finish::Done;
    if (auto verified = platform::verify_same_signer(*pending, executable); !verified) {
        (void)platform::remove_file(*pending);
        return fail(fmt::format("The downloaded executable was refused: {}", verified.error()));
    }
    print_line("Replacing executable with temp file...\n");
    if (auto replaced = platform::replace_executable(executable, *pending); !replaced) {
        return fail("Failed to replace executable: " + replaced.error().display());
    }
    print_line("Restarting application...\n");
    if (auto started = platform::start_after_exit(executable); !started) {
        return fail("Failed to restart application: " + started.error().display());
    }
    std::fflush(stdout);
    app.exit(0);
    return Finish::Restarting;
}

}  // namespace mirvak::updater
