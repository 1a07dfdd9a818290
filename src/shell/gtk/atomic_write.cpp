/*
 * Writes a store file as a whole, creating its folder first, and turns either failure into a text
 * that names the step and the path.
 */
#include <fmt/format.h>

#include "platform/linux/atomic_write.hpp"
#include "shell/store.hpp"

namespace mirvak::shell {

Result<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // A folder that already exists leaves `ec` clear, so only a real failure stops here.
    if (ec) {
        return fail(fmt::format("create {}: {}", file.parent_path().string(), ec.message()));
    }
    // Only this user reads the pages' stores.
    auto written = platform::linux_fs::replace_file(file, bytes, 0600);
    if (!written.ok()) {
        return fail(fmt::format("write {}: {}", file.string(), written.error().display()));
    }
    return {};
}

void remove_leftover_temporaries(const std::filesystem::path& file) {
    platform::linux_fs::remove_temporaries(file);
}

}  // namespace mirvak::shell
