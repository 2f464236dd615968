// A tab's small copy of its photo: at most 256 pixels on the longer side, never enlarged.
// Thread-safety: pure functions on values.
#pragma once
#include "engine/Image.h"

#include <memory>
#include <utility>

namespace pelorin::window::Thumbnail {

inline constexpr int maxPixels = 256;

// (width, height) of the thumbnail of an image of that size: each side floor(side × scale), at
// least 1, with scale = min(256 / longest side, 1).
std::pair<int, int> size(int width, int height);
// An area-averaged 8-bit copy with the image's channels and colour space; null for an empty image.
std::shared_ptr<const engine::PixelImage> of(const engine::PixelImage& image);

} // namespace pelorin::window::Thumbnail
