#include "updater/download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "core/ascii.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "platform/code_signature.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "updater/exchange.hpp"
#include "updater/replace.hpp"

namespace mirvak::updater {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using platform::path_text_lossy;

namespace {

// Files the program will run are checked before they take their place: by
// their name, or by the start of their content.
bool is_program_file(const fs::path& target, std::string_view first_bytes) {
    const std::string extension = ascii_lower(path_text_lossy(target.extension()));
    for (std::string_view code : {".exe", ".dll", ".sys", ".so", ".com", ".scr", ".msi"}) {
        if (extension == code) {
            return true;
        }
    }
    for (std::string_view magic : {std::string_view("\x7F"
                                                    "ELF"),
                                   std::string_view("MZ"), std::string_view("#!")}) {
        const auto n = std::min(magic.size(), first_bytes.size());
        if (n > 0 && first_bytes.substr(0, n) == magic.substr(0, n)) {
            return true;
        }
    }
    return false;
}

// One element's file: created at the first chunk (or at the end of an empty body).
struct TargetFile {
    fs::path target;   // where the file ends up
    fs::path written;  // where the bytes go: a fresh file beside the target (or the
                       // new executable's temporary file)
    std::shared_ptr<platform::File> file;
    bool program = false;  // checked for the program's signer before it is used
};

// The files of a pass, written beside their targets: they take their places
// only when the whole pass has succeeded, so that a failed pass (a broken
// connection, a refused file, a full disk) leaves every file as it was.
class StagedFiles {
public:
    StagedFiles() = default;
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    ~StagedFiles() {
        for (const auto& file : files_) {
            (void)file.folder.remove(file.staged);
        }
    }

    void add(platform::Folder folder, fs::path staged, fs::path target) {
        files_.push_back({std::move(folder), std::move(staged), std::move(target)});
    }

    // Renames every staged file into place, in list order.
    Result<void, std::string> commit() {
        while (!files_.empty()) {
            const Staged& file = files_.front();
            if (auto moved = file.folder.rename(file.staged, file.target); !moved) {
                return fail(fmt::format("Failed to create file {}: {}",
                                        path_text_lossy(file.folder.path() / file.target),
                                        moved.error().display()));
            }
            files_.erase(files_.begin());
        }
        return {};
    }

private:
    // Names within a folder held open since it was reached without links.
    struct Staged {
        platform::Folder folder;
        fs::path staged;
        fs::path target;
    };
    std::vector<Staged> files_;
};

// A fresh name beside the target, never one that exists already.
fs::path staging_name(const fs::path& target) {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string suffix = ".";
    for (int i = 0; i < 8; ++i) {
        suffix += kAlphabet[generator() % kAlphabet.size()];
    }
    fs::path staged = target.filename();
    staged += suffix + ".part";
    return staged;
}

}  // namespace

nlohmann::json progress_value(std::uint64_t downloaded, std::uint64_t total) {
    const double value = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

asio::awaitable<Result<std::optional<PendingExecutable>, std::string>> download_files(
    platform::HttpsClient& client, const nlohmann::json& list, std::uint64_t total,
    const fs::path& executable, AppHandle& app) {
    const fs::path program_dir = executable.parent_path();
    std::uint64_t downloaded = 0;
    std::optional<PendingExecutable> pending;
    StagedFiles staged;
    // The program folder is taken as it is reached; beneath it no link is followed.
    std::optional<platform::Folder> program_folder;

    for (const nlohmann::json& element : list) {
        const auto url = string_member(element, "url");
        if (!url) {
            continue;
        }
        const std::string name = string_member(element, "name").value_or("");

        TargetFile out;
        // A failure closes the element's file before the staged files go:
        // Windows removes no file that is still open, and a finished job may
        // not have let go of its copy of the handle yet.
        struct CloseOnFailure {
            TargetFile& out;
            ~CloseOnFailure() {
                if (out.file && out.file->native_handle() != -1) {
                    (void)out.file->close();
                }
            }
        } close_on_failure{out};
        const bool is_executable = name == kExecutableName;
        if (is_executable) {
            auto temporary = co_await runtime::run_blocking(create_executable_temp);
            if (!temporary) {
                co_return fail("Failed to create temp file: " +
                               std::string(runtime::kBackgroundFailed));
            }
            if (!*temporary) {
                co_return fail(std::move(*temporary).error());
            }
            out.target = (*temporary)->path;
            out.written = out.target;
            out.file = (*temporary)->file;
            pending = std::move(**temporary);
        } else {
            const auto local_path = string_member(element, "localPath");
            if (!local_path) {
                co_return fail(fmt::format("The file from {} has no 'localPath'", *url));
            }
            auto target = target_for_local_path(program_dir, *local_path);
            if (!target) {
                co_return fail(std::move(target).error());
            }
            out.target = std::move(*target);
        }
        const std::string target_text = path_text_lossy(out.target);

        platform::HttpsRequest request;
        request.url = *url;
        auto response = co_await client.send(request);
        if (!response) {
            co_return fail(
                fmt::format("Failed to download file from {}: {}", *url, response.error()));
        }
        const int status = (*response)->head().status;
        if (status < 200 || status > 299) {
            co_return fail(
                fmt::format("Failed to download file from {}: server responded with status: {}",
                            *url, status_text(status)));
        }

        if (!out.target.has_parent_path()) {
            co_return fail(fmt::format("File path '{}' has no parent directory", target_text));
        }
        std::optional<platform::Folder> target_folder;
        if (!is_executable) {
            auto make_folders = [&program_folder, &program_dir,
                                 relative = out.target.parent_path().lexically_relative(
                                     program_dir)]() -> Result<platform::Folder, IoError> {
                if (!program_folder) {
                    auto opened = platform::Folder::open_or_create(program_dir);
                    if (!opened) {
                        return fail(std::move(opened).error());
                    }
                    program_folder = std::move(*opened);
                }
                return program_folder->folder(relative, true);
            };
            auto folder = co_await runtime::run_blocking(std::move(make_folders));
            if (!folder || !*folder) {
                co_return fail(fmt::format(
                    "Failed to create directories for '{}': {}", target_text,
                    folder ? folder->error().display() : std::string(runtime::kBackgroundFailed)));
            }
            target_folder = std::move(**folder);
            // A link at the target's name would be replaced, never followed; it is
            // refused all the same, as someone meant the file to be elsewhere.
            auto check_job = [folder = *target_folder, name = out.target.filename()] {
                return folder.refuse_link(name);
            };
            auto checked = co_await runtime::run_blocking(std::move(check_job));
            if (!checked || !*checked) {
                co_return fail(fmt::format("Failed to create file {}: {}", target_text,
                                           checked ? checked->error().display()
                                                   : std::string(runtime::kBackgroundFailed)));
            }
        }

        // Creates the file once the first bytes tell whether it is a program.
        const auto create =
            [&](std::string_view first_bytes) -> asio::awaitable<Result<void, std::string>> {
            out.program = is_program_file(out.target, first_bytes);
            const fs::path name = staging_name(out.target);
            out.written = target_folder->path() / name;
            // The staging file is made new, so that nothing already there is written through.
            auto open_job = [folder = *target_folder, name] { return folder.create_new(name); };
            auto opened = co_await runtime::run_blocking(std::move(open_job));
            if (!opened || !*opened) {
                co_return fail(fmt::format(
                    "Failed to create file {}: {}", path_text_lossy(out.written),
                    opened ? opened->error().display() : std::string(runtime::kBackgroundFailed)));
            }
            out.file = std::make_shared<platform::File>(std::move(**opened));
            staged.add(*target_folder, name, out.target.filename());
            co_return Result<void, std::string>();
        };

        for (;;) {
            auto chunk = co_await (*response)->next_chunk();
            if (!chunk) {
                co_return fail(
                    fmt::format("Failed to read chunk from {}: {}", *url, chunk.error()));
            }
            if (!out.file) {
                auto created = co_await create(chunk->has_value() ? std::string_view(**chunk)
                                                                  : std::string_view());
                if (!created) {
                    co_return fail(std::move(created).error());
                }
            }
            if (!chunk->has_value()) {
                break;
            }
            auto bytes = std::make_shared<std::string>(std::move(**chunk));
            auto write_job = [file = out.file, bytes] { return file->write_all(*bytes); };
            auto written = co_await runtime::run_blocking(std::move(write_job));
            if (!written || !*written) {
                co_return fail(fmt::format("Failed to write to file {}: {}",
                                           path_text_lossy(out.written),
                                           written ? written->error().display()
                                                   : std::string(runtime::kBackgroundFailed)));
            }
            downloaded += bytes->size();
            if (auto emitted = app.emit_all("update-progress", progress_value(downloaded, total));
                !emitted) {
                co_return fail("Failed to emit progress: " + emitted.error());
            }
        }
        response->reset();

        // A program file is checked through the handle it was written with, so
        // that what is checked is what takes its place.
        if (out.program) {
            auto verify_job = [file = out.file, written = out.written, &executable] {
                return platform::verify_same_signer(*file, written, executable);
            };
            auto verified = co_await runtime::run_blocking(std::move(verify_job));
            if (!verified || !*verified) {
                co_return fail(fmt::format(
                    "The downloaded program file {} was refused: {}", target_text,
                    verified ? verified->error() : std::string(runtime::kBackgroundFailed)));
            }
        }
        // The new executable stays open until it is checked and copied into place.
        auto finish_job = [file = std::move(out.file), is_executable] {
            return is_executable ? file->sync() : file->close();
        };
        auto finished = co_await runtime::run_blocking(std::move(finish_job));
        if (!finished || !*finished) {
            co_return fail(fmt::format(
                "Failed to close file {}: {}", path_text_lossy(out.written),
                finished ? finished->error().display() : std::string(runtime::kBackgroundFailed)));
        }
    }
    if (auto committed = staged.commit(); !committed) {
        co_return fail(std::move(committed).error());
    }
    co_return pending;
}

}  // namespace mirvak::updater
