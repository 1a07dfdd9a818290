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

constexpr std::string_view kBackgroundFailed = "background task failed";

// Files the program will run are checked before they take their place: by
// their name, or by the start of their content.
bool is_program_file(const fs::path& target, std::string_view first_bytes) {
    const std::string extension = ascii_lower(path_text_lossy(target.extension()));
    for (std::string_view code : {".exe", ".dll", ".sys", ".so", ".com", ".scr", ".msi"}) {
        if (extension == code)
            return true;
    }
    for (std::string_view magic : {std::string_view("\x7F"
                                                    "ELF"),
                                   std::string_view("MZ"), std::string_view("#!")}) {
        const auto n = std::min(magic.size(), first_bytes.size());
        if (n > 0 && first_bytes.substr(0, n) == magic.substr(0, n))
            return true;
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
        for (const auto& [staged, target] : files_)
            (void)platform::remove_file(staged);
    }

    void add(fs::path staged, fs::path target) {
        files_.emplace_back(std::move(staged), std::move(target));
    }

    // Renames every staged file into place, in list order.
    Result<void, std::string> commit() {
        while (!files_.empty()) {
            auto& [staged, target] = files_.front();
            if (auto moved = platform::rename_file(staged, target); !moved) {
                return fail(fmt::format("Failed to create file {}: {}", path_text_lossy(target),
                                        moved.error().display()));
            }
            files_.erase(files_.begin());
        }
        return {};
    }

private:
    std::vector<std::pair<fs::path, fs::path>> files_;
};

// A fresh name beside the target, never one that exists already.
fs::path staging_name(const fs::path& target) {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string suffix = ".";
    for (int i = 0; i < 8; ++i)
        suffix += kAlphabet[generator() % kAlphabet.size()];
    fs::path staged = target;
    staged += suffix + ".part";
    return staged;
}

}  // namespace

nlohmann::json progress_value(std::uint64_t downloaded, std::uint64_t total) {
    const double value = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

asio::awaitable<Result<std::optional<fs::path>, std::string>> download_files(
    platform::HttpsClient& client, const nlohmann::json& list, std::uint64_t total,
    const fs::path& executable, AppHandle& app) {
    const fs::path program_dir = executable.parent_path();
    std::uint64_t downloaded = 0;
    std::optional<fs::path> pending;
    StagedFiles staged;

    for (const nlohmann::json& element : list) {
        const auto url = string_member(element, "url");
        if (!url)
            continue;
        const std::string name = string_member(element, "name").value_or("");

        TargetFile out;
        const bool is_executable = name == kExecutableName;
        if (is_executable) {
            auto temporary = executable_temp_target();
            if (!temporary)
                co_return fail(std::move(temporary).error());
            out.target = *temporary;
            pending = *temporary;
        } else {
            const auto local_path = string_member(element, "localPath");
            if (!local_path) {
                co_return fail(fmt::format("The file from {} has no 'localPath'", *url));
            }
            auto target = target_for_local_path(program_dir, *local_path);
            if (!target)
                co_return fail(std::move(target).error());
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
        auto make_folders = [folder = out.target.parent_path()] {
            std::error_code ec;
            fs::create_directories(folder, ec);
            return ec;
        };
        auto folders = co_await runtime::run_blocking(std::move(make_folders));
        if (!folders || *folders) {
            co_return fail(fmt::format("Failed to create directories for '{}': {}", target_text,
                                       folders ? IoError::from_error_code(*folders).display()
                                               : std::string(kBackgroundFailed)));
        }

        // Creates the file once the first bytes tell whether it is a program.
        const auto create =
            [&](std::string_view first_bytes) -> asio::awaitable<Result<void, std::string>> {
            out.program = !is_executable && is_program_file(out.target, first_bytes);
            out.written = is_executable ? out.target : staging_name(out.target);
            auto open_job = [path = out.written, is_executable] {
                // The staging file is made new, so that nothing already there is written through.
                return is_executable ? platform::File::create(path)
                                     : platform::File::create_new(path);
            };
            auto opened = co_await runtime::run_blocking(std::move(open_job));
            if (!opened || !*opened) {
                co_return fail(fmt::format(
                    "Failed to create file {}: {}", path_text_lossy(out.written),
                    opened ? opened->error().display() : std::string(kBackgroundFailed)));
            }
            out.file = std::make_shared<platform::File>(std::move(**opened));
            if (!is_executable)
                staged.add(out.written, out.target);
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
                if (!created)
                    co_return fail(std::move(created).error());
            }
            if (!chunk->has_value())
                break;
            auto bytes = std::make_shared<std::string>(std::move(**chunk));
            auto write_job = [file = out.file, bytes] { return file->write_all(*bytes); };
            auto written = co_await runtime::run_blocking(std::move(write_job));
            if (!written || !*written) {
                co_return fail(fmt::format(
                    "Failed to write to file {}: {}", path_text_lossy(out.written),
                    written ? written->error().display() : std::string(kBackgroundFailed)));
            }
            downloaded += bytes->size();
            if (auto emitted = app.emit_all("update-progress", progress_value(downloaded, total));
                !emitted) {
                co_return fail("Failed to emit progress: " + emitted.error());
            }
        }
        response->reset();

        auto close_job = [file = std::move(out.file)] { return file->close(); };
        auto closed = co_await runtime::run_blocking(std::move(close_job));
        if (!closed || !*closed) {
            co_return fail(
                fmt::format("Failed to close file {}: {}", path_text_lossy(out.written),
                            closed ? closed->error().display() : std::string(kBackgroundFailed)));
        }

        if (out.program) {
            if (auto verified = platform::verify_same_signer(out.written, executable); !verified) {
                co_return fail(fmt::format("The downloaded program file {} was refused: {}",
                                           target_text, verified.error()));
            }
        }
    }
    if (auto committed = staged.commit(); !committed)
        co_return fail(std::move(committed).error());
    co_return pending;
}

}  // namespace mirvak::updater
