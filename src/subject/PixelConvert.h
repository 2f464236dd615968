// Pixel conversions the subject tools need between the engine's integer images and float
// working buffers: uprighting, sRGB/linear transfers, grey and RGB copies for the models.
// Thread-safety: stateless; every function works on its own copies.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/Image.h"

namespace pelorin::subject::pixels {

// sRGB transfer, extended to negative and >1 values by odd symmetry and continuation.
float srgbToLinear(float v);
float linearToSRGB(float v);

// True when the colour space is sRGB in effect (RGB with no profile, or the named sRGB space).
bool isSRGB(const engine::ColourSpace& cs);

// The image turned upright by an EXIF orientation code (1 to 8; other codes count as 1).
engine::PixelImage upright(const engine::PixelImage& image, std::uint32_t orientation);

// Premultiplied RGBA floats in linear light with sRGB primaries (extended range kept).
// Throws engine::ImageAllocationError for bad sizes; nothing for colour models it cannot read.
std::optional<engine::RgbaF> toLinearPremultiplied(const engine::PixelImage& image);

// Encodes premultiplied linear-sRGB floats into RGBA samples of `bits` (8 or 16) in `target`
// (sRGB or an RGB profile), straight alpha, clipped to the sample range. Nothing when the
// target cannot be encoded to.
std::optional<engine::PixelImage> fromLinearPremultiplied(const engine::RgbaF& linear, int bits,
                                                          const engine::ColourSpace& target);

// Straight RGBA samples of the image's own depth, converted into `target` unless it is the
// image's own space (then the samples are copied). Nothing when the conversion is impossible.
std::optional<engine::PixelImage> toRGBA(const engine::PixelImage& image, const engine::ColourSpace& target);

// 8-bit sRGB-encoded RGB, tightly packed (width × 3 bytes per row), for the models.
std::vector<std::uint8_t> toSRGB8(const engine::PixelImage& image);

// 8-bit device grey (luminance, gamma 2.2), tightly packed, transparency over black.
std::vector<std::uint8_t> toGrey8(const engine::PixelImage& image);

// One sample of an integer image as a 0…1 value.
inline float sample(const engine::PixelImage& img, int x, int y, int c) {
    if (img.bitsPerComponent() == 16) {
        return img.row16(y)[std::size_t(x) * img.channels() + c] / 65535.0f;
    }
    return img.row(y)[std::size_t(x) * img.channels() + c] / 255.0f;
}

} // namespace pelorin::subject::pixels
