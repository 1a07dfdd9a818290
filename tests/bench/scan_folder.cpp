// The update check's hashing of a folder, as one figure: runs the scan once
// over the folder named on the command line (console lines dropped) and prints
// one line: files, seconds and the process's peak resident memory in KiB.
//
//   mirvak_scan_folder <folder>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <optional>

#include "core/runtime.hpp"
#include "updater/scan.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const int console = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);

    const auto start = std::chrono::steady_clock::now();
    const std::filesystem::path folder = argv[1];
    auto scan = [](const std::filesystem::path& folder)
        -> boost::asio::awaitable<
            std::optional<decltype(mirvak::updater::scan_client_dir(folder))::value_type>> {
        co_return co_await mirvak::updater::scan_client_dir(folder);
    };
    auto entries =
        *boost::asio::co_spawn(mirvak::runtime::tasks(), scan(folder), boost::asio::use_future)
             .get();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::fflush(stdout);

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    FILE* out = ::fdopen(console, "w");
    if (!entries) {
        std::fprintf(out, "error %s\n", entries.error().c_str());
        return 1;
    }
    std::fprintf(out, "files %zu seconds %.4f peak_kib %ld\n", entries->size(), elapsed.count(),
                 usage.ru_maxrss);
    return 0;
}
