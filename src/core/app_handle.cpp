/*
 * Builds a resource path by joining the relative name to the running executable's folder, or
 * passes on the lookup's error text.
 */
#include "core/app_handle.hpp"

#include "core/error.hpp"
#include "platform/known_folders.hpp"

namespace mirvak {

Result<std::filesystem::path, std::string> AppHandle::resolve_resource(std::string_view relative) {
    auto exe = platform::current_exe();
    if (!exe) {
        return fail(exe.error().display());
    }
    return exe->parent_path() / std::filesystem::path(relative);
}

}  // namespace mirvak
