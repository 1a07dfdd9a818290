/*
 * Walks the program folder, has its files hashed and saves the outcome as the manifest.
 * build_client_manifest finds or creates the folder, awaits scan_client_dir, writes files.json and
 * returns the same manifest to its caller. The scan first completes the whole walk, only queueing
 * jobs, and then drains the job set. Listing, creating and writing run on the blocking pool, while
 * the folder stack, the job set and the results are touched only by the awaiting task and need no
 * lock.
 */
#include "updater/scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "updater/console.hpp"
#include "updater/hashing.hpp"

namespace mirvak::updater {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Names are compared in their lossy form: a piece that is not valid Unicode
// turns into U+FFFD, which no listed name or extension holds.
bool is_excluded_dir(const fs::path& path) {
    // Only the last component is compared, exactly and with case: a folder named Build is kept,
    // one named build is not.
    const std::string name = platform::path_text_lossy(path.filename());
    return std::find(EXCLUDED_DIRS.begin(), EXCLUDED_DIRS.end(), name) != EXCLUDED_DIRS.end();
}

// The part of the name after its last dot; none without a dot, for a name whose
// only dot leads it, and for "..".
std::optional<std::string_view> extension_of(std::string_view name) {
    if (name == "..") {
        return std::nullopt;
    }
    const auto dot = name.rfind('.');
    // A dot at index 0 marks a hidden name, not an extension, so ".lib" has none and is kept,
    // while "a.lib" yields "lib" and "a." yields an empty extension that matches nothing in the
    // list.
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    return name.substr(dot + 1);
}

bool is_excluded_file(const fs::path& path) {
    const std::string name = platform::path_text_lossy(path.filename());
    const auto extension = extension_of(name);
    return extension && std::find(EXCLUDED_EXTENSIONS.begin(), EXCLUDED_EXTENSIONS.end(),
                                  *extension) != EXCLUDED_EXTENSIONS.end();
}

struct Listing {
    std::vector<fs::path> entries;  // in the order the system yields them
    std::error_code error;
};

Listing list_folder(const fs::path& folder) {
    Listing listing;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        listing.error = ec;
        return listing;
    }
    // When increment fails it sets ec and makes the iterator equal to end, so the loop stops; the
    // assignment after it is what tells a broken listing from a complete one.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            break;
        }
        listing.entries.push_back(it->path());
    }
    listing.error = ec;
    return listing;
}

}  // namespace

asio::awaitable<Result<std::vector<FileEntry>, std::string>> scan_client_dir(
    const fs::path& program_dir) {
    // The root goes in without the exclusion test, so a program folder that is itself called build
    // is still scanned.
    std::vector<fs::path> stack{program_dir};
    HashJobSet jobs;
    std::vector<FileEntry> results;
    // Folder links are followed, but each folder is listed once, so a link
    // pointing back up cannot make the walk go round for ever.
    std::set<platform::FileId> listed;

    while (!stack.empty()) {
        fs::path folder = std::move(stack.back());
        stack.pop_back();
        // A folder whose identity cannot be read is listed all the same; only a known identity
        // seen before is skipped.
        if (const auto id = platform::file_id(folder); id && !listed.insert(*id).second) {
            continue;
        }
        // The job owns a copy of the path, as it runs on another thread. It is a named local so
        // that no class-type temporary lives across the co_await, as scan.hpp asks.
        auto list_job = [folder] { return list_folder(folder); };
        auto listing = co_await runtime::run_blocking(std::move(list_job));
        // Two layers of failure: the outer result says whether the background job ran through, the
        // inner error whether the folder could be listed.
        if (!listing) {
            co_return fail(std::string(runtime::kBackgroundFailed));
        }
        if (listing->error) {
            co_return fail(IoError::from_error_code(listing->error).display());
        }
        for (fs::path& entry : listing->entries) {
            std::error_code ec;
            // Both tests follow links, so a linked folder is walked and a linked file hashed,
            // under the link's own name. An entry that fails both, such as a dangling link or a
            // socket, is left out without an error.
            if (fs::is_directory(entry, ec)) {
                if (!is_excluded_dir(entry)) {
                    stack.push_back(std::move(entry));
                }
            } else if (fs::is_regular_file(entry, ec)) {
                if (!is_excluded_file(entry)) {
                    jobs.add(hash_file(std::move(entry), program_dir));
                }
            }
        }
    }

    // The first call starts the hashing, so every job must have been added by now. The loop ends
    // on the empty optional; a failed job ends the whole scan and drops the entries gathered so
    // far.
    while (auto outcome = co_await jobs.next()) {
        if (!*outcome) {
            co_return fail(std::move(*outcome).error());
        }
        results.push_back(std::move(*outcome).value());
    }
    co_return results;
}

asio::awaitable<Result<Manifest, std::string>> build_client_manifest(
    const ExecutablePath& executable_path) {
    auto exe = executable_path();
    if (!exe) {
        co_return fail("Failed to get current exe path: " + exe.error());
    }
    const fs::path program_dir = exe->parent_path();
    if (program_dir.empty()) {
        co_return fail(std::string("Parent directory not found"));
    }

    std::error_code missing;
    // An error while looking is treated like a missing folder: create_directories reports no error
    // if the directory is there after all, and otherwise supplies the text for the message.
    if (!fs::exists(program_dir, missing) || missing) {
        auto create_job = [program_dir] {
            std::error_code ec;
            fs::create_directories(program_dir, ec);
            return ec;
        };
        auto created = co_await runtime::run_blocking(std::move(create_job));
        if (!created) {
            co_return fail(
                fmt::format("Failed to create client directory: {}", runtime::kBackgroundFailed));
        }
        if (*created) {
            co_return fail("Failed to create client directory: " +
                           IoError::from_error_code(*created).display());
        }
    }

    print_line(fmt::format("Scanning directory: {}\n", quoted_path(program_dir)));
    const auto start = std::chrono::steady_clock::now();

    auto entries = co_await scan_client_dir(program_dir);
    if (!entries) {
        co_return fail(std::move(entries).error());
    }
    // Entries stand in the order their hashing finished, so files.json can list the same files in
    // a different order from one run to the next.
    Manifest manifest{std::move(*entries)};

    std::string text;
    write_manifest_pretty(manifest, text);
    const fs::path files_json = program_dir / "files.json";
    // Through a temporary file and a rename, so that two checks at once never
    // leave a mix of both texts behind.
    auto write_job = [files_json, text = std::move(text)] {
        return platform::replace_file_contents(files_json, text);
    };
    auto written = co_await runtime::run_blocking(std::move(write_job));
    if (!written) {
        co_return fail(std::string(runtime::kBackgroundFailed));
    }
    if (!*written) {
        co_return fail(written->error().display());
    }

    // The time covers the scan and the write of files.json, but not the creation of the folder.
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start);
    print_line(fmt::format("File list and checksums saved to {}. Time elapsed: {}\n",
                           quoted_path(files_json), elapsed_text(elapsed)));
    co_return manifest;
}

}  // namespace mirvak::updater
