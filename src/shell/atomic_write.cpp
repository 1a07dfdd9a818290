/*
 * Replaces a file's contents through its parent folder, creating that folder when it is missing,
 * and clears temporaries left beside the file. The replacement itself is the work of
 * platform::Folder; errors are turned into texts that name the path.
 */
#include <fmt/format.h>

#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "shell/store.hpp"

namespace mirvak::shell {

Result<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                std::string_view bytes) {
    auto folder = platform::Folder::open_or_create(file.parent_path());
    if (!folder) {
        return fail(fmt::format("create {}: {}", platform::path_text_lossy(file.parent_path()),
                                folder.error().display()));
    }
    // Only this user reads the pages' stores.
    auto written = folder->replace_contents(file.filename(), bytes, platform::FileMode::OwnerOnly);
    if (!written) {
        return fail(fmt::format("write {}: {}", platform::path_text_lossy(file),
                                written.error().display()));
    }
    return {};
}

void remove_leftover_temporaries(const std::filesystem::path& file) {
    // Opened without being created, and a failure is ignored, so a store that has no folder yet is
    // left as it is.
    if (auto folder = platform::Folder::open(file.parent_path())) {
        folder->remove_leftover_temporaries(file.filename());
    }
}

}  // namespace mirvak::shell
