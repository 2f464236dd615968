// Pixel buffers the subject tools need from the engine's integer images: linear float copies,
// RGBA copies in an output space, and the packed sRGB and grey buffers the models read. The
// colour work itself (transfers, profiles, orientation) is engine::WorkingSpace's.
// Thread-safety: stateless; every function works on its own copies.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/Image.h"

namespace pelorin::subject::pixels {

// Premultiplied RGBA floats in linear light with sRGB primaries (extended range kept).
// Throws engine::ImageAllocationError for bad sizes; nothing for colour data it cannot read.
std::optional<engine::RgbaF> toLinearPremultiplied(const engine::PixelImage& image);

// Encodes premultiplied linear-sRGB floats into RGBA samples of `bits` (8 or 16) in `target`
// (sRGB or an RGB profile), straight alpha, clipped to the sample range. Nothing when the
// target cannot be encoded to.
std::optional<engine::PixelImage> fromLinearPremultiplied(const engine::RgbaF& linear, int bits,
                                                          const engine::ColourSpace& target);

// Straight RGBA samples of the image's own depth, converted into `target` unless it is the
// image's own space (then the samples are copied). Nothing when the conversion is impossible.
std::optional<engine::PixelImage> toRGBA(const engine::PixelImage& image, const engine::ColourSpace& target);

// Whether the image's own rows are toSRGB8's bytes (8-bit straight sRGB RGB), so that a reader
// may take them in place.
bool isPackedSRGB8(const engine::PixelImage& image);

// 8-bit sRGB-encoded RGB, tightly packed (width × 3 bytes per row), for the models.
std::vector<std::uint8_t> toSRGB8(const engine::PixelImage& image);

// The rows of toSRGB8, top to bottom, each handed to `take` (y, width × 3 bytes) and valid only
// during that call: for readers that keep their own copy and need no packed one of the whole image.
void forEachSRGB8Row(const engine::PixelImage& image, const std::function<void(int, const std::uint8_t*)>& take);

// 8-bit device grey (luminance, gamma 2.2), tightly packed, transparency over black.
std::vector<std::uint8_t> toGrey8(const engine::PixelImage& image);
// The same for the listed rows only (each in range), width bytes each in the order listed.
std::vector<std::uint8_t> greyRows(const engine::PixelImage& image, const std::vector<int>& rows);

} // namespace pelorin::subject::pixels
