// The parts of the file layer written once over the per-system calls.
#include "platform/file.hpp"

#include <random>
#include <string>
#include <utility>

namespace mirvak::platform {

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

File::~File() {
    release();
}

Result<void, IoError> replace_file_contents(const std::filesystem::path& path,
                                            std::string_view data) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::filesystem::path temporary;
    Result<File, IoError> file = fail(IoError::other("no free temporary name"));
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        temporary = path;
        temporary += "." + std::to_string(generator() % 1'000'000'000) + ".tmp";
        file = File::create_new(temporary);
        if (!file && file.error().os_code() != std::nullopt &&
            !std::filesystem::exists(temporary)) {
            return fail(std::move(file).error());  // not a taken name: give up at once
        }
    }
    if (!file) {
        return fail(std::move(file).error());
    }
    // The file is closed when this returns, whatever happened: Windows removes
    // no file that is still open.
    const auto write_out = [data](File out) -> Result<void, IoError> {
        if (auto written = out.write_all(data); !written) {
            return written;
        }
        if (auto synced = out.sync(); !synced) {
            return synced;
        }
        return out.close();
    };
    auto finished = write_out(std::move(*file));
    if (finished) {
        finished = rename_file(temporary, path);
    }
    if (!finished) {
        (void)remove_file(temporary);
        return finished;
    }
    return {};
}

}  // namespace mirvak::platform
