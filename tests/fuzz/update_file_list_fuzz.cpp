// The list of files the update service sends, scrambled here as the service
// does, then read as the update reads it, down to each file's target path.

#include <filesystem>

#include "fuzz_input.hpp"
#include "updater/file_list.hpp"
#include "updater/scramble.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirvak;
    namespace fs = std::filesystem;
    auto scrambled = updater::encrypt_data(fuzz::as_text(data, size), fuzz::kUpdateKey);
    MIRVAK_FUZZ_CHECK(scrambled.ok());
    auto list = updater::parse_file_list(updater::encrypted_body(*scrambled), fuzz::kUpdateKey);
    if (!list) {
        return 0;
    }
    MIRVAK_FUZZ_CHECK(list->is_array());
    const fs::path program_dir = "/opt/mirvak";
    for (const auto& element : *list) {
        (void)updater::string_member(element, "url");
        (void)updater::string_member(element, "name");
        const auto local_path = updater::string_member(element, "localPath");
        if (!local_path) {
            continue;
        }
        const auto target = updater::target_for_local_path(program_dir, *local_path);
        if (target) {
            // Always a file below the program folder.
            const auto inside = target->lexically_normal().lexically_relative(program_dir);
            MIRVAK_FUZZ_CHECK(!inside.empty() && *inside.begin() != ".." && inside != ".");
        }
    }
    return 0;
}
