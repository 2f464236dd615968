// Pixel buffers of the engine: owning images (move-only), non-owning views, checked sizes.
//
// Two families:
//  - Image<T, C> / ImageView<T, C>: C interleaved channels of T per pixel, compile-time layout.
//    The working copy and bands are RgbaF (four floats: R, G, B, A, premultiplied, linear light);
//    the Clarity pass works on PlaneF (one float per pixel).
//  - PixelImage: 8- or 16-bit integer samples with a run-time channel count and a colour space,
//    as decoded from a file and as handed to the encoders.
// Rows are 64-byte aligned and padded; every size is checked before anything is allocated.
// Thread-safety: none of these types synchronise; distinct images may be used from any thread.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace pelorin::engine {

// Raised when a buffer size overflows, exceeds kMaxImageBytes or cannot be allocated.
// Callers translate it into the engine error of their stage.
class ImageAllocationError : public std::runtime_error {
public:
    ImageAllocationError(std::size_t width, std::size_t height, std::size_t bytesPerPixel)
        : std::runtime_error("image buffer of " + std::to_string(width) + " × " + std::to_string(height) +
                             " pixels cannot be allocated"),
          width_(width), height_(height), bytesPerPixel_(bytesPerPixel) {}
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t bytesPerPixel() const { return bytesPerPixel_; }

private:
    std::size_t width_, height_, bytesPerPixel_;
};

// No single buffer may be larger than this (far above any real render; it keeps hostile sizes
// from reaching the allocator).
inline constexpr std::size_t kMaxImageBytes = std::size_t(1) << 38; // 256 GiB
inline constexpr std::size_t kRowAlignment = 64;

// a × b × c without overflow; nothing when the product overflows.
inline std::optional<std::size_t> checkedProduct(std::size_t a, std::size_t b, std::size_t c = 1) {
    std::size_t ab = 0, abc = 0;
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) {
        return std::nullopt;
    }
    return abc;
}

// Signed variant for widths and heights held as int; negative factors give nothing.
inline std::optional<std::size_t> checkedProduct(long long a, long long b, long long c) {
    if (a < 0 || b < 0 || c < 0) {
        return std::nullopt;
    }
    return checkedProduct(std::size_t(a), std::size_t(b), std::size_t(c));
}

namespace detail {
// Frees a pixel buffer: unmaps one mapped on its own, or hands a smaller one back to malloc.
struct AlignedFree {
    std::size_t mapped = 0;
    void operator()(void* p) const noexcept {
        if (mapped) {
            ::munmap(p, mapped);
        } else {
            std::free(p);
        }
    }
};
// Row stride in bytes for `width` pixels of `bytesPerPixel`, padded to kRowAlignment.
inline std::size_t paddedStride(std::size_t width, std::size_t bytesPerPixel) {
    auto raw = checkedProduct(width, bytesPerPixel);
    if (!raw || *raw > kMaxImageBytes) {
        throw ImageAllocationError(width, 0, bytesPerPixel);
    }
    std::size_t r = std::max<std::size_t>(*raw, 1);
    return (r + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}
// Buffers from this size on are mapped on their own and unmapped when freed. Through malloc,
// freeing one raises glibc's mmap threshold, so the next band or picture of that size lands in a
// thread's arena and its pages stay resident after it is freed.
// Under AddressSanitizer everything goes through malloc, so overruns stay caught.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kMappedBufferBytes = std::numeric_limits<std::size_t>::max();
#else
inline constexpr std::size_t kMappedBufferBytes = std::size_t(4) << 20;
#endif
// Buffers from this size on ask for huge pages; a render's working planes, written whole as soon
// as they are made, ask from kWorkingHugeBytes on.
inline constexpr std::size_t kHugeBytes = std::size_t(32) << 20;
inline constexpr std::size_t kWorkingHugeBytes = std::size_t(8) << 20;
inline std::unique_ptr<std::byte, AlignedFree> allocate(std::size_t width, std::size_t height,
                                                        std::size_t bytesPerPixel, std::size_t stride, bool zero,
                                                        std::size_t hugeFrom = kHugeBytes) {
    auto total = checkedProduct(stride, std::max<std::size_t>(height, 1));
    if (!total || *total > kMaxImageBytes) {
        throw ImageAllocationError(width, height, bytesPerPixel);
    }
    // Large buffers ask for huge pages: far fewer page faults when a render first writes them.
    constexpr std::size_t huge = std::size_t(2) << 20;
    const bool large = *total >= hugeFrom;
    if (*total < kMappedBufferBytes) {
        const std::size_t size = large ? (*total + huge - 1) / huge * huge : *total;
        void* p = std::aligned_alloc(large ? huge : kRowAlignment, size);
        if (!p) {
            throw ImageAllocationError(width, height, bytesPerPixel);
        }
        if (large) {
            ::madvise(p, size, MADV_HUGEPAGE);
        }
        if (zero) {
            std::memset(p, 0, *total);
        }
        return std::unique_ptr<std::byte, AlignedFree>(static_cast<std::byte*>(p));
    }
    // Mapped with room to start on a huge-page boundary, the rest unmapped again.
    const std::size_t page = 4096;
    const std::size_t rounded = large ? (*total + huge - 1) / huge * huge : (*total + page - 1) / page * page;
    const std::size_t slack = large ? huge : 0;
    void* raw = ::mmap(nullptr, rounded + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        throw ImageAllocationError(width, height, bytesPerPixel);
    }
    auto* base = static_cast<std::byte*>(raw);
    std::byte* p = base;
    if (large) {
        const auto address = reinterpret_cast<std::uintptr_t>(base);
        p = base + ((huge - address % huge) % huge);
        if (p != base) {
            ::munmap(base, std::size_t(p - base));
        }
        if (const std::size_t tail = std::size_t(base + rounded + slack - (p + rounded))) {
            ::munmap(p + rounded, tail);
        }
        ::madvise(p, rounded, MADV_HUGEPAGE);
    }
    // Fresh anonymous pages read as zero: `zero` needs no pass of its own.
    return std::unique_ptr<std::byte, AlignedFree>(p, AlignedFree{rounded});
}
} // namespace detail

// A non-owning window of C-channel pixels of T. `stride` is in elements of T per row.
template <class T, int C> struct ImageView {
    T* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;

    static constexpr int channels = C;
    bool empty() const { return width <= 0 || height <= 0; }
    T* row(int y) const { return data + std::ptrdiff_t(y) * stride; }
    T* pixel(int x, int y) const { return row(y) + std::ptrdiff_t(x) * C; }
    // The rectangle (x, y, w, h), which must lie inside this view.
    ImageView sub(int x, int y, int w, int h) const { return ImageView{pixel(x, y), w, h, stride}; }
    operator ImageView<const T, C>() const { return ImageView<const T, C>{data, width, height, stride}; }
};

// An owning image of C-channel pixels of T; move-only, rows aligned and padded.
template <class T, int C> class Image {
public:
    static constexpr int channels = C;
    static constexpr std::size_t bytesPerPixel = sizeof(T) * C;

    Image() = default;
    // Uninitialised pixels; throws ImageAllocationError for bad sizes or failed allocation.
    static Image create(int width, int height) { return Image(width, height, false); }
    static Image zeroed(int width, int height) { return Image(width, height, true); }
    // For a render's working plane, written whole straight away: huge pages from a smaller size.
    static Image working(int width, int height) { return Image(width, height, false, detail::kWorkingHugeBytes); }

    Image(Image&&) noexcept = default;
    Image& operator=(Image&&) noexcept = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    Image copy() const {
        Image out = create(width_, height_);
        for (int y = 0; y < height_; ++y) {
            std::memcpy(out.row(y), row(y), std::size_t(width_) * bytesPerPixel);
        }
        return out;
    }

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ <= 0 || height_ <= 0; }
    std::ptrdiff_t stride() const { return stride_; } // elements of T per row
    std::size_t strideBytes() const { return std::size_t(stride_) * sizeof(T); }
    std::size_t byteCount() const { return strideBytes() * std::size_t(height_); }
    T* data() { return reinterpret_cast<T*>(mem_.get()); }
    const T* data() const { return reinterpret_cast<const T*>(mem_.get()); }
    T* row(int y) { return data() + std::ptrdiff_t(y) * stride_; }
    const T* row(int y) const { return data() + std::ptrdiff_t(y) * stride_; }
    T* pixel(int x, int y) { return row(y) + std::ptrdiff_t(x) * C; }
    const T* pixel(int x, int y) const { return row(y) + std::ptrdiff_t(x) * C; }

    // Reuses this image's memory for a new size when it is large enough; otherwise allocates
    // (as `working` does when asked). Pixels are left as they are (uninitialised for the new size).
    void resize(int width, int height, bool working = false) {
        if (width >= 0 && height >= 0 && mem_) {
            std::size_t strideBytes = detail::paddedStride(std::size_t(width), bytesPerPixel);
            auto total = checkedProduct(strideBytes, std::max<std::size_t>(std::size_t(height), 1));
            if (total && *total <= capacity_) {
                width_ = width;
                height_ = height;
                stride_ = std::ptrdiff_t(strideBytes / sizeof(T));
                return;
            }
        }
        *this = working ? Image::working(width, height) : create(width, height);
    }

    ImageView<T, C> view() { return {data(), width_, height_, stride_}; }
    ImageView<const T, C> view() const { return {data(), width_, height_, stride_}; }
    ImageView<T, C> sub(int x, int y, int w, int h) { return view().sub(x, y, w, h); }
    ImageView<const T, C> sub(int x, int y, int w, int h) const { return view().sub(x, y, w, h); }

private:
    Image(int width, int height, bool zero, std::size_t hugeFrom = detail::kHugeBytes) {
        if (width < 0 || height < 0) {
            throw ImageAllocationError(std::size_t(std::max(width, 0)), std::size_t(std::max(height, 0)),
                                       bytesPerPixel);
        }
        std::size_t strideBytes = detail::paddedStride(std::size_t(width), bytesPerPixel);
        mem_ = detail::allocate(std::size_t(width), std::size_t(height), bytesPerPixel, strideBytes, zero, hugeFrom);
        width_ = width;
        height_ = height;
        stride_ = std::ptrdiff_t(strideBytes / sizeof(T));
        capacity_ = strideBytes * std::max<std::size_t>(std::size_t(height), 1);
    }

    std::unique_ptr<std::byte, detail::AlignedFree> mem_;
    std::size_t capacity_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::ptrdiff_t stride_ = 0;
};

// A rectangle in pixels: origin at the top-left, y downward.
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const Rect&) const = default;
};

using RgbaF = Image<float, 4>;
using RgbaFView = ImageView<float, 4>;
using ConstRgbaFView = ImageView<const float, 4>;
using PlaneF = Image<float, 1>;
using PlaneFView = ImageView<float, 1>;
using ConstPlaneFView = ImageView<const float, 1>;

// The colour space of integer pixels: the colour model, the ICC profile bytes that define it
// (empty means the model's default: sRGB for RGB, gamma 2.2 grey, a generic CMYK) and which
// standard space it is, if it is one.
struct ColourSpace {
    enum class Model { rgb, grey, cmyk, lab, other };
    // The standard spaces, by value; they reach users only through `standardName`.
    enum class Standard : std::uint8_t { sRGB, displayP3, genericGrayGamma2_2, genericCMYK };
    Model model = Model::rgb;
    std::shared_ptr<const std::vector<std::uint8_t>> icc; // null or empty: none embedded
    std::optional<Standard> standard;                     // nothing: an embedded profile

    bool hasProfile() const { return icc && !icc->empty(); }
    bool operator==(const ColourSpace& o) const {
        auto bytes = [](const ColourSpace& c) { return c.hasProfile() ? *c.icc : std::vector<std::uint8_t>{}; };
        return model == o.model && standard == o.standard && bytes(*this) == bytes(o);
    }

    // A standard space's name as the inspector shows it ("SRGB", "DisplayP3", "GenericGrayGamma2_2",
    // "GenericCMYK"), as receipts and the inspector have always named them.
    static std::string_view standardName(Standard standard);

    // Standard spaces; sRGB and Display P3 carry ICC profiles generated once per process.
    static ColourSpace sRGB();
    static ColourSpace displayP3();
    static ColourSpace embedded(Model model, std::vector<std::uint8_t> icc);
};

// Integer pixels, 8 or 16 bits per sample (16-bit in native byte order), `channels` interleaved
// samples per pixel; when hasAlpha the alpha is the last channel. Channels: 1 grey, 2 grey+alpha,
// 3 RGB, 4 RGBA, 4 CMYK (model cmyk), 5 CMYK+alpha. Move-only.
class PixelImage {
public:
    PixelImage() = default;
    // Uninitialised samples; throws ImageAllocationError for bad sizes or failed allocation.
    static PixelImage create(int width, int height, int channels, int bitsPerComponent, bool hasAlpha,
                             ColourSpace colourSpace, bool premultiplied = false, bool zero = false) {
        if (channels < 1 || channels > 5 || (bitsPerComponent != 8 && bitsPerComponent != 16) || width < 0 ||
            height < 0) {
            throw ImageAllocationError(std::size_t(std::max(width, 0)), std::size_t(std::max(height, 0)),
                                       std::size_t(std::max(channels, 0)) * 2);
        }
        PixelImage img;
        std::size_t bpp = std::size_t(channels) * std::size_t(bitsPerComponent / 8);
        img.strideBytes_ = detail::paddedStride(std::size_t(width), bpp);
        img.mem_ = detail::allocate(std::size_t(width), std::size_t(height), bpp, img.strideBytes_, zero);
        img.width_ = width;
        img.height_ = height;
        img.channels_ = channels;
        img.bits_ = bitsPerComponent;
        img.hasAlpha_ = hasAlpha;
        img.premultiplied_ = premultiplied;
        img.colourSpace_ = std::move(colourSpace);
        return img;
    }

    PixelImage(PixelImage&&) noexcept = default;
    PixelImage& operator=(PixelImage&&) noexcept = default;
    PixelImage(const PixelImage&) = delete;
    PixelImage& operator=(const PixelImage&) = delete;

    PixelImage copy() const {
        PixelImage out = create(width_, height_, channels_, bits_, hasAlpha_, colourSpace_, premultiplied_);
        for (int y = 0; y < height_; ++y) {
            std::memcpy(out.row(y), row(y), rowBytes());
        }
        return out;
    }

    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }
    int bitsPerComponent() const { return bits_; }
    int bytesPerPixel() const { return channels_ * (bits_ / 8); }
    bool hasAlpha() const { return hasAlpha_; }
    // Colour samples already multiplied by alpha (only the AI path's 8-bit output is).
    bool premultiplied() const { return premultiplied_; }
    const ColourSpace& colourSpace() const { return colourSpace_; }
    void setColourSpace(ColourSpace cs) { colourSpace_ = std::move(cs); }
    bool empty() const { return width_ <= 0 || height_ <= 0; }
    std::size_t strideBytes() const { return strideBytes_; }
    std::size_t rowBytes() const { return std::size_t(width_) * std::size_t(bytesPerPixel()); }

    std::uint8_t* row(int y) { return reinterpret_cast<std::uint8_t*>(mem_.get()) + std::size_t(y) * strideBytes_; }
    const std::uint8_t* row(int y) const {
        return reinterpret_cast<const std::uint8_t*>(mem_.get()) + std::size_t(y) * strideBytes_;
    }
    std::uint16_t* row16(int y) { return reinterpret_cast<std::uint16_t*>(row(y)); }
    const std::uint16_t* row16(int y) const { return reinterpret_cast<const std::uint16_t*>(row(y)); }

private:
    std::unique_ptr<std::byte, detail::AlignedFree> mem_;
    int width_ = 0;
    int height_ = 0;
    int channels_ = 0;
    int bits_ = 8;
    bool hasAlpha_ = false;
    bool premultiplied_ = false;
    std::size_t strideBytes_ = 0;
    ColourSpace colourSpace_;
};

} // namespace pelorin::engine
