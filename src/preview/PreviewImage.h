// A preview picture ready for the screen: 8-bit premultiplied RGBA in the display's colour space,
// stored as 32-bit words 0xAARRGGBB in native order (the layout Qt's ARGB32_Premultiplied image
// wraps without a copy). Tiles, the display image, its veil and Fit copies are all this type.
//
// Move-only, rows 64-byte aligned, sizes checked before allocation. Thread-safety: none; a
// const image is shared between threads through shared_ptr<const PreviewImage>.
#pragma once
#include "engine/Image.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pelorin::preview {

class PreviewImage {
public:
    PreviewImage() = default;
    // Uninitialised pixels; throws engine::ImageAllocationError for bad sizes or no memory.
    static PreviewImage create(int width, int height);
    PreviewImage(PreviewImage&&) noexcept = default;
    PreviewImage& operator=(PreviewImage&&) noexcept = default;
    PreviewImage(const PreviewImage&) = delete;
    PreviewImage& operator=(const PreviewImage&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ <= 0 || height_ <= 0; }
    std::size_t strideBytes() const { return stride_; }
    // Memory held: the row stride times the height, so padding at row ends counts too.
    std::size_t cost() const { return stride_ * std::size_t(height_ < 0 ? 0 : height_); }

    std::uint32_t* row(int y) { return reinterpret_cast<std::uint32_t*>(bytes() + std::size_t(y) * stride_); }
    const std::uint32_t* row(int y) const {
        return reinterpret_cast<const std::uint32_t*>(bytes() + std::size_t(y) * stride_);
    }
    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(mem_.get()); }
    const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(mem_.get()); }

    static constexpr std::uint32_t pack(unsigned r, unsigned g, unsigned b, unsigned a) {
        return (std::uint32_t(a) << 24) | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
    }
    static constexpr unsigned red(std::uint32_t p) { return (p >> 16) & 0xff; }
    static constexpr unsigned green(std::uint32_t p) { return (p >> 8) & 0xff; }
    static constexpr unsigned blue(std::uint32_t p) { return p & 0xff; }
    static constexpr unsigned alpha(std::uint32_t p) { return p >> 24; }

private:
    std::unique_ptr<std::byte, engine::detail::AlignedFree> mem_;
    int width_ = 0;
    int height_ = 0;
    std::size_t stride_ = 0;
};

using SharedPreviewImage = std::shared_ptr<const PreviewImage>;

} // namespace pelorin::preview
