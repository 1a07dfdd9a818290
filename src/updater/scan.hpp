#pragma once
// The inventory of the program folder: the walk with its exclusions, the hash
// jobs, and "files.json".

#include <array>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "updater/manifest.hpp"

// Coroutines here take their arguments by reference: callers await them at once
// and keep the arguments alive meanwhile (GCC 12 mishandles class-type
// temporaries that live across a co_await).

namespace mirvak::updater {

inline constexpr std::array<std::string_view, 8> EXCLUDED_DIRS = {
    "wix", "nsis", "incremental", "examples", "deps", "bundle", "build", ".fingerprint"};
inline constexpr std::array<std::string_view, 3> EXCLUDED_EXTENSIONS = {"pdb", "lib", "rlib"};

// The running executable's path, or the system error's text.
using ExecutablePath = std::function<Result<std::filesystem::path, std::string>()>;

// Walks the folder depth first (excluded folders and extensions left out, folder
// links followed once each), hashes every kept file concurrently and returns the
// entries in completion order; a listing failure, or a file that cannot be
// opened or read, ends it with its text.
boost::asio::awaitable<Result<std::vector<FileEntry>, std::string>> scan_client_dir(
    const std::filesystem::path& program_dir);

// The manifest step of the update check: finds (and creates) the program folder,
// scans it, writes "files.json" and prints the console lines.
boost::asio::awaitable<Result<Manifest, std::string>> build_client_manifest(
    const ExecutablePath& executable_path);

}  // namespace mirvak::updater
