#include "platform/icon.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "platform/file.hpp"
#include "platform/linux/icon_resources.hpp"

namespace mirvak::platform {

namespace {

// A regular file read piece by piece, as the icon reader asks.
class FileSource final : public icon_resources::ByteSource {
public:
    explicit FileSource(const std::string& path) {
        // A pipe put under the name after the caller's check must not hold the thread.
        auto file = File::open_regular(path);
        if (!file) {
            return;
        }
        if (auto size = file->size()) {
            size_ = *size;
            file_.emplace(*std::move(file));
        }
    }

    std::uint64_t size() const override { return size_; }

    bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        if (!file_ || offset > size_ || out.size() > size_ - offset) {
            return false;
        }
        std::size_t done = 0;
        while (done < out.size()) {
            const auto n = file_->read_at(
                offset + done, {reinterpret_cast<char*>(out.data()) + done, out.size() - done});
            if (!n || *n == 0) {
                return false;  // an error, or a file cut short meanwhile
            }
            done += *n;
        }
        return true;
    }

private:
    mutable std::optional<File> file_;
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
