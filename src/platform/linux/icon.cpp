#include "platform/icon.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "platform/linux/icon_resources.hpp"

namespace mirvak::platform {

namespace {

// A regular file read piece by piece, as the icon reader asks.
class FileSource final : public icon_resources::ByteSource {
public:
    explicit FileSource(const std::string& path) {
        // Non-blocking: a pipe put under the name after the caller's check
        // must not hold the thread; a regular file reads the same either way.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat info {};
        if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
            size_ = static_cast<std::uint64_t>(info.st_size);
        }
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    std::uint64_t size() const override { return size_; }

    bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        if (offset > size_ || out.size() > size_ - offset) {
            return false;
        }
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                                      static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;  // an error, or a file cut short meanwhile
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;  // 0 for anything but a readable regular file
};

}  // namespace

std::optional<IconPixels> file_icon_pixels(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    const FileSource file(path);
    const auto image = icon_resources::first_icon(file, kIconSide);
    if (!image) {
        return std::nullopt;
    }
    const auto scaled = icon_resources::resample(*image, kIconSide);
    IconPixels pixels{};
    constexpr std::size_t kRow = kIconSide * 4;
    for (std::size_t row = 0; row < kIconSide; ++row) {
        std::copy_n(scaled.pixels.data() + row * kRow, kRow,
                    pixels.data() + (kIconSide - 1 - row) * kRow);
    }
    return pixels;
}

}  // namespace mirvak::platform
