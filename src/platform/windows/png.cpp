/*
 * Turns RGBA pixels into a PNG file in memory and PNG bytes back into RGBA pixels. Encoding puts a
 * filter byte before each pixel row, wraps the rows in a zlib stream and writes that between
 * header and end chunks, with a checksum on each chunk. Decoding passes the bytes through a chain
 * of imaging objects, from factory and stream to decoder, frame and converter, then reorders the
 * channels. Both directions return an empty optional on rejected input, and a failed system call
 * while decoding does the same.
 */
#include "platform/png.hpp"

// PNG bytes are written here (stored deflate blocks: icons are small, and this keeps
// the Windows build free of a compression library); reading goes through the
// system's imaging codecs, which read every PNG.

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <wincodec.h>
// clang-format on

#include <array>
#include <cstring>

namespace mirvak::platform {

namespace {

constexpr std::uint32_t kMaxDecodedSide = 4096;
constexpr std::size_t kMaxStoredBlock = 65535;

// Each entry is the CRC of one byte value, built on the first call and kept. For n = 128, seven
// shifts bring c to 1 and the eighth, finding it odd, gives 0xEDB88320.
const std::array<std::uint32_t, 256>& crc_table() {
    static const auto table = [] {
        std::array<std::uint32_t, 256> out{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            out[n] = c;
        }
        return out;
    }();
    return table;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        c = crc_table()[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

// Reducing at each step keeps both sums below 65521, so each fits its half of the result. Bytes 1,
// 2 give a = 2, b = 2, then a = 4, b = 6, so the result is 0x00060004.
std::uint32_t adler32(const std::vector<std::uint8_t>& data) {
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// The length counts the data alone, while the checksum covers type and data but not the length.
// The type array has five elements because of the literal's NUL, which is not written.
void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5],
               const std::vector<std::uint8_t>& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored blocks.
std::vector<std::uint8_t> zlib_stored(const std::vector<std::uint8_t>& raw) {
    std::vector<std::uint8_t> out{0x78, 0x01};
    std::size_t offset = 0;
    // The body runs at least once, so even empty input gets a final block. An input of 70000 bytes
    // becomes a block of 65535 and a last one of 4465.
    do {
        const std::size_t size = std::min(kMaxStoredBlock, raw.size() - offset);
        const bool last = offset + size == raw.size();
        // Bit 0 marks the final block and the zero bits above it mean "stored". The length follows
        // low byte first, then its complement, which a reader compares with it.
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(size));
        out.push_back(static_cast<std::uint8_t>(size >> 8));
        out.push_back(static_cast<std::uint8_t>(~size));
        out.push_back(static_cast<std::uint8_t>(~size >> 8));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
                   raw.begin() + static_cast<std::ptrdiff_t>(offset + size));
        offset += size;
    } while (offset < raw.size());
    // The checksum is over the raw bytes, not the blocks, and is big-endian, unlike the block
    // lengths.
    put_be32(out, adler32(raw));
    return out;
}

template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (pointer_ != nullptr) {
            pointer_->Release();
        }
    }
    T* operator->() const { return pointer_; }
    T* get() const { return pointer_; }
    // For calls that return an interface through a pointer. It does not release what is already
    // held, so use it only on an empty ComRef.
    T** put() { return &pointer_; }

private:
    T* pointer_ = nullptr;
};

// COM for this thread while decoding; a thread already in COM keeps its apartment.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        // Each successful CoInitializeEx, S_FALSE included, needs its own CoUninitialize.
        // RPC_E_CHANGED_MODE added no reference, so COM stays usable but must not be closed here.
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT result_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> png_encode_rgba(std::uint32_t width, std::uint32_t height,
                                                         std::span<const std::uint8_t> pixels) {
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        pixels.size() != static_cast<std::size_t>(width) * height * 4) {
        return std::nullopt;
    }
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> raw;
    // One extra byte per row holds the filter type: a 2x2 image has rows of 8 bytes and takes 18
    // here.
    raw.reserve((row + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y * row),
                   pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
    }
    std::vector<std::uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    // 8 bits per channel, RGBA, deflate, adaptive filtering, no interlace.
    header.insert(header.end(), {8, 6, 0, 0, 0});

    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", zlib_stored(raw));
    put_chunk(out, "IEND", {});
    return out;
}

std::optional<RgbaImage> png_decode_rgba(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    // Declared before every ComRef so that it is destroyed last: the interfaces must be released
    // before COM is shut down.
    ComScope com;
    if (!com.usable()) {
        return std::nullopt;
    }
    ComRef<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(factory.put())))) {
        return std::nullopt;
    }
    ComRef<IWICStream> stream;
    // The stream reads the caller's bytes in place, so they must stay valid until decoding ends.
    // Its length is a DWORD, hence the size limit at the top.
    if (FAILED(factory->CreateStream(stream.put())) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                            static_cast<DWORD>(bytes.size())))) {
        return std::nullopt;
    }
    ComRef<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.put())) ||
        FAILED(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand))) {
        return std::nullopt;
    }
    ComRef<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.put()))) {
        return std::nullopt;
    }
    UINT width = 0;
    UINT height = 0;
    // Checked before the pixel buffer is allocated, which limits it to 4096 * 4096 * 4 bytes, or
    // 64 MiB.
    if (FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0 ||
        width > kMaxDecodedSide || height > kMaxDecodedSide) {
        return std::nullopt;
    }
    // Straight (not premultiplied) alpha, as the file holds it.
    ComRef<IWICBitmapSource> converted;
    if (FAILED(
            WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.get(), converted.put()))) {
        return std::nullopt;
    }
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    if (FAILED(converted->CopyPixels(nullptr, width * 4, static_cast<UINT>(out.pixels.size()),
                                     out.pixels.data()))) {
        return std::nullopt;
    }
    // The converter delivers blue first. Swapping bytes 0 and 2 turns 10, 20, 30, 255 into 30, 20,
    // 10, 255, leaving green and alpha in place.
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        std::swap(out.pixels[i], out.pixels[i + 2]);
    }
    return out;
}

}  // namespace mirvak::platform
